// A platform for tests of the message layer: keeps every log line as
// "tag:text", offers set thumbnails, and otherwise does nothing.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imlib/app/app_log.h"
#include "imlib/app/platform.h"

namespace ZeltIM {
namespace test {

// Installs itself as the process platform with app debug level 0 when constructed, and removes
// itself and sets level 3 when destroyed, so the platform is in place exactly for the object's
// lifetime.
class RecordingPlatform : public Platform {
public:
    RecordingPlatform() {
        set_platform(this);
        set_app_debug_level(0);
    }
    ~RecordingPlatform() override {
        set_platform(nullptr);
        set_app_debug_level(3);
    }

    void init(const std::string&, const std::string&) override {}
    void setCurrentUser(const std::string&) override {}
    std::string appName() const override { return "ZeltIMPCClient"; }
    std::string dataPath() const override { return data_path; }
    bool deviceInfo(ZeltCloud::DeviceInfo*) override { return false; }
    // To the loop when one is set, else run at once on the posting thread.
    void post(std::unique_ptr<MainLoopRunnable> runnable) override {
        if (loop) {
            loop->post(std::move(runnable));
        } else {
            runnable->run();
        }
    }
    void setMainLoop(std::shared_ptr<MainLoop>) override {}
    void addNetworkListener(NetworkListener*) override {}
    void removeNetworkListener(NetworkListener*) override {}
    void addApplicationListener(ApplicationListener*) override {}
    void removeApplicationListener(ApplicationListener*) override {}
    void setValue(const std::string&, const std::string&) override {}
    std::string getValue(const std::string&) override { return {}; }
    void backgroundBegin() override {}
    void backgroundEnd() override {}
    std::vector<uint8_t> imageThumbnail() override { return image_thumbnail; }
    std::vector<uint8_t> videoThumbnail() override { return {}; }
    // Clears first so a failed open leaves the vector empty, then appends 4096-byte chunks until
    // fread returns 0.
    bool readFile(const std::string& path, std::vector<uint8_t>* bytes) override {
        bytes->clear();
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
        std::fclose(f);
        return true;
    }
    // The level is ignored. Writes take the lock because lines() and logged() read from the test
    // thread while listener and client threads write.
    void writeLog(int32_t, const std::string& tag, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(tag + ":" + text);
    }
    std::string userPath() override { return user_path; }
    std::string nativePath(const std::string& path) override { return path; }

    // Returns a copy, so callers can search it without the lock.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Matches only a whole stored line, tag included.
    bool logged(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    // Returned by dataPath; the fields below are read by userPath, imageThumbnail and post.
    std::string data_path = "/tmp/";
    std::string user_path;
    std::vector<uint8_t> image_thumbnail;
    // While this is null, post runs each runnable at once on the posting thread.
    std::shared_ptr<MainLoop> loop;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace test
}  // namespace ZeltIM
