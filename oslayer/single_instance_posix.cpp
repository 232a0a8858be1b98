#include "oslayer/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "oslayer/folders.h"

namespace ZeltOs {

namespace {

// Keeps the lock file name to safe characters whatever the lock is called.
std::string file_name_for(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        out += plain ? char(c) : '_';
    }
    return out + ".lock";
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name)
    : path_(runtime_folder() + file_name_for(name)) {
    // Close-on-exec so programs we start do not keep the lock after we end.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

SingleInstanceLock::~SingleInstanceLock() {
    // The file stays: removing it would let a newcomer lock a fresh file while
    // a waiter still holds the old one.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ZeltOs
