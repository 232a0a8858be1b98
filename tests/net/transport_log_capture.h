// Collects log lines for transport tests and restores the log config after.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "imlib/base/log.h"

namespace ZeltCloud {

// Installs itself as the log listener with config 2 when built and resets the config to 0 with no
// listener when destroyed. Lines are kept under a mutex, so the handler thread can log while a
// test reads them.
class TransportLogCapture : public LogInfoListener {
public:
    TransportLogCapture() { set_log_config(2, this); }
    ~TransportLogCapture() override { set_log_config(0, nullptr); }

    void onLog(std::string line, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Counts only lines equal to `line` in full. A prefix match needs any_starts_with.
    size_t count(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count(lines_.begin(), lines_.end(), line));
    }
    bool contains(const std::string& line) const { return count(line) > 0; }
    bool any_starts_with(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_)
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace ZeltCloud
