// Named single-instance lock: the first process to take a name holds it until
// it ends (however it ends); later processes find it taken.
#pragma once

#include <string>

namespace ZeltOs {

class SingleInstanceLock {
public:
    // Tries to take the lock `name` at once, without waiting.
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this object holds the lock; false when another holder has it
    // (or the lock file could not be opened).
    bool acquired() const { return fd_ >= 0; }
    // File that carries the lock.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace ZeltOs
