// The Platform of POSIX systems: the data folder under the user's data home,
// folders and files readable by the user only, the log file of each start,
// and the loop thread that an embedding program installs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imlib/app/log_file.h"
#include "imlib/app/platform.h"
#include "imlib/app/route_watcher.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltIM {

// Longest path that create_path accepts, in bytes.
constexpr size_t kMaxCreatePath = 511;

// Creates every missing folder of `path` up to its last separator ("/", or
// "\" as the last character), mode 0700. False for a path longer than kMaxCreatePath bytes or when a
// folder cannot be created (printed with the system's reason).
bool create_path(const std::string& path);

// The data folder: the first set, non-empty of $XDG_DATA_HOME,
// $HOME/.local/share, $TMPDIR (else "/tmp"), then "/ZeltCloud/".
std::string posix_data_path();

// Writes bytes to a media cache file (truncating); a warning line when the
// file cannot be opened. False on any failure.
bool save_media_cache_file(const std::string& path, const uint8_t* bytes, size_t size);

class Platform_Posix : public Platform {
public:
    Platform_Posix() = default;

    void init(const std::string& app_key, const std::string& extra) override;
    void setCurrentUser(const std::string& user_id) override;
    std::string appName() const override { return "ZeltIMPCClient"; }
    std::string dataPath() const override;
    bool deviceInfo(ZeltCloud::DeviceInfo*) override { return false; }

    void post(std::unique_ptr<MainLoopRunnable> runnable) override;
    void setMainLoop(std::shared_ptr<MainLoop> loop) override;

    void addNetworkListener(NetworkListener* listener) override;
    void removeNetworkListener(NetworkListener* listener) override;
    void addApplicationListener(ApplicationListener* listener) override;
    void removeApplicationListener(ApplicationListener* listener) override;

    void setValue(const std::string&, const std::string&) override {}
    std::string getValue(const std::string&) override { return std::string(); }

    void backgroundBegin() override {}
    void backgroundEnd() override {}
    std::vector<uint8_t> imageThumbnail() override { return {}; }
    std::vector<uint8_t> videoThumbnail() override { return {}; }

    bool readFile(const std::string& path, std::vector<uint8_t>* bytes) override;
    void writeLog(int32_t level, const std::string& tag, const std::string& text) override;

    std::string userPath() override;
    std::string nativePath(const std::string& path) override { return path; }

    // Tells every network listener (value 0: lost, else available); called by
    // the route watcher's thread or by tests.
    void raiseNetworkChanged(int32_t value);
    // Tells every application listener; Linux raises none, tests do.
    void raiseBackground();
    void raiseForeground();

    std::string logFilePath() const { return log_.path(); }

    // Follows `source` for network events (replacing an earlier watcher). init
    // starts one on the kernel's routing table unless $ZELT_ROUTE_WATCH is
    // "0"; without netlink there are no network events.
    void watchRoutes(std::unique_ptr<RouteSource> source);

private:
    std::vector<NetworkListener*> network_listeners() const;
    std::vector<ApplicationListener*> application_listeners() const;

    mutable ZeltCloud::Mutex state_mutex_;
    std::string app_key_ GUARDED_BY(state_mutex_);
    std::string user_id_ GUARDED_BY(state_mutex_);
    std::string data_path_ GUARDED_BY(state_mutex_) = posix_data_path();

    mutable ZeltCloud::Mutex loop_mutex_;
    std::shared_ptr<MainLoop> loop_ GUARDED_BY(loop_mutex_);

    mutable ZeltCloud::Mutex listeners_mutex_;
    std::vector<NetworkListener*> network_listeners_ GUARDED_BY(listeners_mutex_);
    std::vector<ApplicationListener*> application_listeners_ GUARDED_BY(listeners_mutex_);

    LogFile log_;

    ZeltCloud::Mutex watcher_mutex_;
    bool watcher_tried_ GUARDED_BY(watcher_mutex_) = false;
    std::unique_ptr<RouteWatcher> watcher_ GUARDED_BY(watcher_mutex_);
};

}  // namespace ZeltIM
