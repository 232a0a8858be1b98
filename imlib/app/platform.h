// The services the application layer needs from the system it runs on:
// folders, the log file, whole-file reads, the loop thread, and network and
// application events. One implementation per system (Platform_Posix here).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imlib/app/main_loop.h"
#include "imlib/core/connect_options.h"

namespace ZeltIM {

// Told when the network comes or goes.
class NetworkListener {
public:
    virtual ~NetworkListener() = default;
    // value: 0 network lost, anything else network available.
    virtual void onNetworkChanged(int32_t value) = 0;
};

// Told when the application goes to the background and comes back.
class ApplicationListener {
public:
    virtual ~ApplicationListener() = default;
    virtual void onApplicationStart() {}
    virtual void onEnterBackground() = 0;
    virtual void onEnterForeground() = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Sets the data path and opens this start's log file.
    virtual void init(const std::string& app_key, const std::string& extra) = 0;
    // Keeps the user id and creates the user's media folder.
    virtual void setCurrentUser(const std::string& user_id) = 0;
    virtual std::string appName() const = 0;
    // The application's data folder, ending in a separator.
    virtual std::string dataPath() const = 0;
    // The five device texts; false when the system offers none.
    virtual bool deviceInfo(ZeltCloud::DeviceInfo* info) = 0;

    // Hands the runnable to the loop thread (see MainLoop::post).
    virtual void post(std::unique_ptr<MainLoopRunnable> runnable) = 0;
    // The loop that post() uses; null drops what is posted (with an error line).
    virtual void setMainLoop(std::shared_ptr<MainLoop> loop) = 0;

    virtual void addNetworkListener(NetworkListener* listener) = 0;
    virtual void removeNetworkListener(NetworkListener* listener) = 0;
    virtual void addApplicationListener(ApplicationListener* listener) = 0;
    virtual void removeApplicationListener(ApplicationListener* listener) = 0;

    virtual void setValue(const std::string& key, const std::string& value) = 0;
    virtual std::string getValue(const std::string& key) = 0;

    virtual void backgroundBegin() = 0;
    virtual void backgroundEnd() = 0;

    virtual std::vector<uint8_t> imageThumbnail() = 0;
    virtual std::vector<uint8_t> videoThumbnail() = 0;

    // The whole file into *bytes; false (bytes empty) when it cannot be read.
    virtual bool readFile(const std::string& path, std::vector<uint8_t>* bytes) = 0;
    virtual void writeLog(int32_t level, const std::string& tag, const std::string& text) = 0;

    // data path + app key + separator + user id.
    virtual std::string userPath() = 0;
    // The path in the system's own separators.
    virtual std::string nativePath(const std::string& path) = 0;
};

// The process's platform (a Platform_Posix unless a test installed another).
Platform& platform();
// Installs a platform for the process; nullptr restores the default one. The
// caller keeps ownership and keeps it alive while it is installed.
void set_platform(Platform* p);

}  // namespace ZeltIM
