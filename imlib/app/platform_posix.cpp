/*
 * Implements the platform services on POSIX: a process-wide platform that a test can swap out,
 * folder creation, the data folder and cache file writes. Platform_Posix keeps paths, the loop,
 * listeners and the route watcher under separate locks, copying each out under its lock before
 * working with it. init sets the app key and data folder and opens the log, so setCurrentUser and
 * userPath build their paths on what init stored.
 */
#include "imlib/app/platform_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock/clock.h"
#include "imlib/app/app_log.h"

namespace ZeltIM {
namespace {

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}


// Atomic so that set_platform and platform() may run on different threads; null means the default
// platform is used.
std::atomic<Platform*> g_installed{nullptr};

}  // namespace

Platform& platform() {
    Platform* installed = g_installed.load();
    if (installed) return *installed;
    // Built on the first call that finds nothing installed; a function-local static is initialized
    // once even under concurrent calls.
    static Platform_Posix* posix = new Platform_Posix();  // lives for the process
    return *posix;
}

void set_platform(Platform* p) { g_installed.store(p); }

bool create_path(const std::string& path) {
    if (path.size() > kMaxCreatePath) return false;
    // Starting at 1 skips the leading "/" of an absolute path, which would give an empty prefix.
    // For "/a/b/c" the folders "/a" and "/a/b" are made, but "c" is not, since no separator
    // follows it.
    for (size_t i = 1; i < path.size(); ++i) {
        // "/" ends a folder name; "\" only at the very end (elsewhere it is
        // an ordinary character of a POSIX name).
        const bool last = i + 1 == path.size();
        if (path[i] != '/' && !(last && path[i] == '\\')) continue;
        const std::string prefix = path.substr(0, i);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) continue;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // EEXIST counts as success, which covers a folder created by another thread or process
        // between stat and mkdir.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            std::printf("create directory error,%s,%s\n", std::strerror(errno), prefix.c_str());
            return false;
        }
    }
    return true;
}

std::string posix_data_path() {
    std::string base = env_value("XDG_DATA_HOME");
    if (base.empty()) {
        const std::string home = env_value("HOME");
        if (!home.empty()) base = home + "/.local/share";
    }
    if (base.empty()) base = env_value("TMPDIR");
    if (base.empty()) base = "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Trailing slashes were cut above, keeping a lone "/", so the join has one separator.
    // HOME=/home/u with no XDG_DATA_HOME gives "/home/u/.local/share/ZeltCloud/".
    return base + "/ZeltCloud/";
}

bool save_media_cache_file(const std::string& path, const uint8_t* bytes, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        log_warn("SaveFile", "open cache file [%s] failed [%d:%s]\n", path.c_str(), err, std::strerror(err));
        return false;
    }
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop continues from done. An interrupted call
    // is retried, while an error or a zero-byte write stops the loop with done short of size.
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // A failed close also counts as failure; only an open failure writes a warning line.
    const bool ok = ::close(fd) == 0 && done == size;
    return ok;
}

void Platform_Posix::init(const std::string& app_key, const std::string& /*extra*/) {
    std::string data_path = posix_data_path();
    {
        ZeltCloud::MutexLock lock(state_mutex_);
        app_key_ = app_key;
        data_path_ = data_path;
    }
    struct stat st {};
    if (::stat(data_path.c_str(), &st) != 0 && !create_path(data_path))
        log_warn("platform_windows", "failed to create path");
    ::chmod(data_path.c_str(), 0700);  // private conversations live below it
    log_.open(data_path + "zclog" + log_timestamp(ZeltCloud::clock().now_ms()));
    prune_log_files(data_path, kKeptLogFiles);

    bool first = false;
    {
        ZeltCloud::MutexLock lock(watcher_mutex_);
        // Only the first init of this object starts a watcher. watchRoutes also sets the flag, so
        // a watcher installed by a test is not replaced by a later init.
        first = !watcher_tried_;
        watcher_tried_ = true;
    }
    if (first && env_value("ZELT_ROUTE_WATCH") != "0") {
        std::unique_ptr<NetlinkRouteSource> source = NetlinkRouteSource::open();
        if (source)
            watchRoutes(std::move(source));
        else
            log_info("Posix", "no routing events: network changes are not reported");
    }
}

void Platform_Posix::watchRoutes(std::unique_ptr<RouteSource> source) {
    // The callback captures this; the watcher lives in the member watcher_, so it is destroyed
    // together with this object.
    auto watcher = std::make_unique<RouteWatcher>(std::move(source), [this](int32_t value) {
        raiseNetworkChanged(value);
    });
    std::unique_ptr<RouteWatcher> previous;
    {
        ZeltCloud::MutexLock lock(watcher_mutex_);
        watcher_tried_ = true;
        previous = std::move(watcher_);
        watcher_ = std::move(watcher);
    }
    // `previous` is stopped and joined here, outside the lock.
}

void Platform_Posix::setCurrentUser(const std::string& user_id) {
    std::string media;
    {
        ZeltCloud::MutexLock lock(state_mutex_);
        user_id_ = user_id;
        // The trailing "/" makes create_path create the media folder itself. With key "k" and user
        // "u1" this is the data path followed by "k/u1/media/".
        media = data_path_ + app_key_ + "/" + user_id_ + "/media/";
    }
    struct stat st {};
    if (::stat(media.c_str(), &st) != 0) create_path(media);
}

std::string Platform_Posix::dataPath() const {
    ZeltCloud::MutexLock lock(state_mutex_);
    return data_path_;
}

std::string Platform_Posix::userPath() {
    std::string data, key, user;
    {
        ZeltCloud::MutexLock lock(state_mutex_);
        data = data_path_;
        key = app_key_;
        user = user_id_;
    }
    // An empty key or user is only logged; the path is still returned, lacking that part, and has
    // no trailing separator.
    if (key.empty() || user.empty()) log_info("Windows", "appKey or userId is empty");
    return data + key + "/" + user;
}

void Platform_Posix::post(std::unique_ptr<MainLoopRunnable> runnable) {
    std::shared_ptr<MainLoop> loop;
    {
        ZeltCloud::MutexLock lock(loop_mutex_);
        // The copied shared pointer keeps the loop alive through post even if setMainLoop swaps it
        // meanwhile, and the post runs without the lock held.
        loop = loop_;
    }
    if (!loop) {
        runnable.reset();
        log_error("ZeltIMLib", "no main loop: event dropped");
        return;
    }
    loop->post(std::move(runnable));
}

void Platform_Posix::setMainLoop(std::shared_ptr<MainLoop> loop) {
    std::shared_ptr<MainLoop> previous;
    {
        ZeltCloud::MutexLock lock(loop_mutex_);
        previous = std::move(loop_);
        loop_ = std::move(loop);
    }
    // `previous` may be the last owner: it is released here, outside the lock.
}

void Platform_Posix::addNetworkListener(NetworkListener* listener) {
    ZeltCloud::MutexLock lock(listeners_mutex_);
    // There is no duplicate check: a listener added twice is told twice, and each remove erases
    // one entry.
    network_listeners_.push_back(listener);
}

void Platform_Posix::removeNetworkListener(NetworkListener* listener) {
    ZeltCloud::MutexLock lock(listeners_mutex_);
    auto it = std::find(network_listeners_.begin(), network_listeners_.end(), listener);
    if (it != network_listeners_.end()) network_listeners_.erase(it);
}

void Platform_Posix::addApplicationListener(ApplicationListener* listener) {
    ZeltCloud::MutexLock lock(listeners_mutex_);
    application_listeners_.push_back(listener);
}

void Platform_Posix::removeApplicationListener(ApplicationListener* listener) {
    ZeltCloud::MutexLock lock(listeners_mutex_);
    auto it = std::find(application_listeners_.begin(), application_listeners_.end(), listener);
    if (it != application_listeners_.end()) application_listeners_.erase(it);
}

std::vector<NetworkListener*> Platform_Posix::network_listeners() const {
    ZeltCloud::MutexLock lock(listeners_mutex_);
    return network_listeners_;
}

std::vector<ApplicationListener*> Platform_Posix::application_listeners() const {
    ZeltCloud::MutexLock lock(listeners_mutex_);
    return application_listeners_;
}

void Platform_Posix::raiseNetworkChanged(int32_t value) {
    // network_listeners() returns a copy, so a callback may add or remove listeners without
    // disturbing the walk or retaking the lock.
    for (NetworkListener* l : network_listeners()) l->onNetworkChanged(value);
}

void Platform_Posix::raiseBackground() {
    for (ApplicationListener* l : application_listeners()) l->onEnterBackground();
}

void Platform_Posix::raiseForeground() {
    for (ApplicationListener* l : application_listeners()) l->onEnterForeground();
}

bool Platform_Posix::readFile(const std::string& path, std::vector<uint8_t>* bytes) {
    bytes->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::printf("Platform_Windows,file open failed:%s\n", path.c_str());
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    // ferror tells an error apart from end of file. On error the partial bytes are dropped, while
    // an empty file gives true with no bytes.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) bytes->clear();
    return ok;
}

void Platform_Posix::writeLog(int32_t /*level*/, const std::string& tag, const std::string& text) {
    log_.write(tag, text);
}

}  // namespace ZeltIM
