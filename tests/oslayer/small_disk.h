// A small RAM disk (tmpfs) mounted on a folder for one test, in a mount
// namespace of the test process's own so nothing outside it sees the mount.
// Needs the right to mount; without it ok() is false and the test skips.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ZeltTest {

class SmallDisk {
public:
    SmallDisk(const std::string& folder, long long bytes) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }

    // Writes zeros into `file` on the disk until no byte more fits.
    void fill(const std::string& file) const {
        std::ofstream out(folder_ + "/" + file, std::ios::binary);
        const std::string chunk(4096, '\0');
        while (out.write(chunk.data(), std::streamsize(chunk.size())) && out.flush()) {}
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace ZeltTest
