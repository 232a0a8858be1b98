/*
 * ConnectivityModule drives the connection state. Script calls and callbacks from the client core
 * and the platform become ConnectionEvent runnables posted to the loop thread. There, handleEvent
 * updates status_ through the connection_status rules, schedules reconnect timers with the
 * backoff, and notifies the modules and the status listeners. status_, ack_range_ and
 * reconnect_timer_ are used through atomic load, store and exchange, while servers_ is guarded by
 * servers_mutex_. connect stores the token, options and server list that every later automatic
 * attempt reuses.
 */
#include "imlib/app/connectivity_module.h"

#include <memory>

#include "imlib/app/app_log.h"
#include "imlib/app/connection_status.h"
#include "imlib/app/server_address.h"
#include "imlib/app/timer_service.h"
#include "imlib/app/zelt_im_lib.h"
#include "imlib/base/log.h"
#include "imlib/core/client.h"

namespace ZeltIM {
namespace {

constexpr const char* kTag = "ConnectivityModule";

// One connection event carried to the loop thread.
class ConnectionEvent final : public MainLoopRunnable {
public:
    // The message is taken by value and moved in, so the event owns its text until it runs on the
    // loop thread.
    ConnectionEvent(int32_t kind, int32_t status, std::string message)
        : kind_(kind), status_(status), message_(std::move(message)) {}
    void run() override { ConnectivityModule::instance().handleEvent(kind_, status_, message_); }

private:
    int32_t kind_;
    int32_t status_;
    std::string message_;
};

// Marks the slot empty with kNoTimer after cancelling.
void cancel_timer(int32_t* id) {
    TimerService::instance().cancelTimer(*id);
    *id = kNoTimer;
}

}  // namespace

ConnectivityModule& ConnectivityModule::instance() {
    // Never deleted, so queued events, timer callbacks and client-core callbacks that hold `this`
    // stay valid.
    static ConnectivityModule* module = new ConnectivityModule();  // lives for the process
    return *module;
}

void ConnectivityModule::init(const std::string& app_key) {
    app_key_ = app_key;
    Platform& p = platform();
    // init runs again for another app key: register once.
    p.removeNetworkListener(this);
    p.removeApplicationListener(this);
    p.addNetworkListener(this);
    p.addApplicationListener(this);
    ZeltCloud::ZCloudClient::set_exception_listener(this);
    ZeltCloud::ZCloudClient::set_collection_listener(this);
}

void ConnectivityModule::setCurrentUser(const std::string& user_id) { user_id_ = user_id; }

void ConnectivityModule::uninit() {
    platform().removeNetworkListener(this);
    platform().removeApplicationListener(this);
}

void ConnectivityModule::connect(const std::string& token, const std::string& user_id,
                                 const std::vector<std::string>& addresses, uint8_t pull_accounts,
                                 uint8_t pull_settings, const std::string& channel, uint8_t channel_flag) {
    // Cleared on every call, even with an empty token. onConnectResult sets it again for a 31xxx
    // code, and it then makes automatic attempts pass flag 1.
    ack_range_.store(false);
    if (token.empty()) {
        log_warn(kTag, "token empty");
        return;
    }
    // Only a prefix of the token reaches the log file, which is plain text.
    log_debug(kTag, "token:%.4s...(%zu),userId:%s", token.c_str(), token.size(), user_id.c_str());
    // The same token starts no new attempt; the current status is only announced again through a
    // kStatusChanged event.
    if (token == token_) {
        post_event(kStatusChanged, status_.load(), std::string());
        log_info(kTag, "do not reconnect,SDK will do it");
        return;
    }
    if (!user_id.empty()) ZeltIMLib::instance().setCurrentUser(user_id);
    token_ = token;
    pull_accounts_ = pull_accounts;
    pull_settings_ = pull_settings;
    channel_ = channel;
    {
        ZeltCloud::MutexLock lock(servers_mutex_);
        servers_.clear();
        // Replaced under the lock because onCollection and map_code rotate or clear the list from
        // other calls.
        for (const std::string& a : addresses) servers_.push_back(parse_server_address(a));
    }
    ZeltCloud::DeviceInfo info;
    if (platform().deviceInfo(&info))
        ZeltCloud::ZCloudClient::set_devinfo(info.manufacturer.c_str(), info.model.c_str(), info.os.c_str(),
                                             info.network.c_str(), info.network_operator.c_str());
    // Restarts the backoff so retries after a fresh connect begin from its first delay.
    backoff_.reset();
    status_.store(kStatusConnecting);
    post_event(kStatusChanged, kStatusConnecting, std::string());
    start_attempt(channel_flag);
}

void ConnectivityModule::disconnect(uint8_t flag) {
    log_debug(kTag, "do disconnect");
    // Status 12 is sticky, so apply_outcome ignores later results, and with the token cleared
    // can_reconnect stays false; nothing reconnects until connect is called again.
    status_.store(kStatusDisconnected);
    token_.clear();
    post_event(kStatusChanged, kStatusDisconnected, std::string());
    ZeltCloud::ZCloudClient::disconnect(flag ? 2 : 4);
    for (IModule* m : ZeltIMLib::instance().modules()) m->onDisconnect();
}

void ConnectivityModule::start_attempt(uint8_t flag) {
    log_debug(kTag, "do connect");
    // Copies the list under the lock, then connects without holding it, passing a pointer into the
    // local copy.
    const std::vector<ZeltCloud::ServerEntry> servers = this->servers();
    ZeltCloud::ConnectOptions options;
    options.pull_accounts = pull_accounts_;
    options.pull_settings = pull_settings_;
    options.channel_flag_b = flag;
    ZeltCloud::ZCloudClient::connect(token_.c_str(), servers.data(), static_cast<int32_t>(servers.size()),
                                     user_id_.c_str(), this, channel_.c_str(), options);
}

void ConnectivityModule::restoreState(int32_t status, const std::string& token, bool background,
                                      const std::vector<ZeltCloud::ServerEntry>& servers) {
    // Cancels the pending reconnect first, so a timer armed for the old state cannot fire against
    // the restored one.
    cancel_reconnect();
    backoff_.reset();
    status_.store(status);
    token_ = token;
    background_ = background;
    ZeltCloud::MutexLock lock(servers_mutex_);
    servers_ = servers;
}

std::vector<ZeltCloud::ServerEntry> ConnectivityModule::servers() const {
    ZeltCloud::MutexLock lock(servers_mutex_);
    return servers_;
}

void ConnectivityModule::post_event(int32_t kind, int32_t value, const std::string& message) {
    platform().post(std::make_unique<ConnectionEvent>(kind, value, message));
}

// ---- calls from the client core and the platform ----

void ConnectivityModule::onConnectResult(int32_t code, const std::string&, int32_t, int32_t,
                                         const std::string& text) {
    // Any 31xxx result marks ack_range_, so the foreground, network and timer attempts that follow
    // pass flag 1.
    if (code >= 31001 && code <= 31999) ack_range_.store(true);
    post_event(kConnectResult, code, text);
}

void ConnectivityModule::onException(int32_t code, int32_t subcode, const std::string& text) {
    log_warn(kTag, "error status:%d,%d", code, subcode);
    post_event(kConnectionException, code, text);
}

void ConnectivityModule::onCollection(const ZeltCloud::ConnectionReport& report) {
    {
        ZeltCloud::MutexLock lock(servers_mutex_);
        // A successful report with a non-zero reserved field is recorded as the last good host,
        // which map_code rotates on code 32054.
        if (report.error == 0 && report.reserved != 0) {
            last_good_host_ = report.host;
            last_good_port_ = report.port;
        }
        if (report.error > 0) rotate_failed_locked(report.host, report.port);
    }
    log_warn(kTag, "connect result:%d,%d,%s:%d", report.error, report.reserved, report.host.c_str(), report.port);
}

// The caller must hold servers_mutex_. The first entry moves to the end only if it is the one
// reported and another entry exists: [A,B,C] with A failing becomes [B,C,A], while a failure of B
// changes nothing.
void ConnectivityModule::rotate_failed_locked(const std::string& host, int32_t port) {
    if (servers_.size() < 2) return;
    if (servers_.front().host != host || servers_.front().port != port) return;
    ZeltCloud::ServerEntry first = servers_.front();
    servers_.erase(servers_.begin());
    servers_.push_back(first);
}

void ConnectivityModule::onNetworkChanged(int32_t value) {
    // Cancels at once on the calling thread; handleEvent then decides whether to try again.
    cancel_reconnect();
    post_event(kNetworkChanged, value, std::string());
}

// Application events are carried to the loop thread, where the background
// flag and the timers live.
void ConnectivityModule::onEnterBackground() {
    // Each entry into the background cancels both background timers and starts a fresh
    // kBackgroundDelayMs timer.
    platform().post(make_runnable([this] {
        cancel_reconnect();
        background_ = true;
        cancel_timer(&background_grace_timer_);
        cancel_timer(&background_timer_);
        background_timer_ = TimerService::instance().addTimer(kBackgroundDelayMs, [this] { on_background_timer(); });
        platform().backgroundBegin();
        env_notify(1);
    }));
}

void ConnectivityModule::onEnterForeground() {
    platform().post(make_runnable([this] {
        cancel_reconnect();
        cancel_timer(&background_grace_timer_);
        cancel_timer(&background_timer_);
        background_ = false;
        env_notify(0);
        platform().backgroundEnd();
        // Coming to the foreground tries at once, with no backoff delay, when should_reconnect
        // allows it.
        if (can_reconnect()) {
            status_.store(kStatusConnecting);
            start_attempt(ack_range_.load() ? 1 : 0);
        }
    }));
}

void ConnectivityModule::on_background_timer() {
    // When the delay ends, the grace timer starts, and its end calls backgroundEnd, closing the
    // backgroundBegin made on entry.
    cancel_timer(&background_grace_timer_);
    background_grace_timer_ =
        TimerService::instance().addTimer(kBackgroundGraceMs, [this] { on_background_grace_timer(); });
    env_notify(1);
}

void ConnectivityModule::on_background_grace_timer() {
    cancel_timer(&background_grace_timer_);
    cancel_timer(&background_timer_);
    platform().backgroundEnd();
}

// The client core keeps no environment state of its own yet: only the
// uninitialised case has something to say.
void ConnectivityModule::env_notify(int32_t) {
    // Logs only when no client exists.
    if (!ZeltCloud::ZCloudClient::current())
        ZeltCloud::zc_log1(ZC_LOG_REASON("env_notify") "client uninitialized, env(%d)", 0);
}

// ---- the loop thread ----

bool ConnectivityModule::can_reconnect() const {
    return should_reconnect(!token_.empty(), status_.load(), background_);
}

// Server-invalid codes (31006, 32061) empty the whole list. Code 32054 moves the last good host to
// the end if it is currently first.
int32_t ConnectivityModule::map_code(int32_t code) {
    log_warn(kTag, "exception status:%d", code);
    const int32_t status = status_for_code(code, status_.load());
    if (code == 31006 || code == 32061) {
        ZeltCloud::MutexLock lock(servers_mutex_);
        servers_.clear();
    } else if (code == 32054) {
        ZeltCloud::MutexLock lock(servers_mutex_);
        rotate_failed_locked(last_good_host_, last_good_port_);
    }
    return status;
}

void ConnectivityModule::apply_outcome(int32_t code, std::initializer_list<int32_t> clears) {
    // Statuses 6, 12, 31004 and 31023 hold even against a successful result.
    if (is_sticky_status(status_.load())) return;
    if (code == 0) {
        status_.store(kStatusConnected);
        backoff_.reset();
        return;
    }
    const int32_t status = map_code(code);
    status_.store(status);
    // The token is cleared when the new status is in `clears`. For example, exception 31010 gives
    // 6 and clears it, while a connect result never lists 6.
    for (int32_t s : clears)
        if (s == status) token_.clear();
}

void ConnectivityModule::handleEvent(int32_t kind, int32_t value, const std::string& message) {
    log_debug(kTag, "handle event %d", kind);
    switch (kind) {
        case kStatusChanged:
            notify(std::string());
            break;
        case kNetworkChanged:
            log_debug(kTag, "network changed(%d)", value);
            cancel_reconnect();
            // A value of 0 means no network, so only the status is reported. Any other value
            // restarts the backoff and tries at once if allowed.
            if (value != 0) {
                backoff_.reset();
                if (can_reconnect()) {
                    status_.store(kStatusConnecting);
                    start_attempt(ack_range_.load() ? 1 : 0);
                }
            } else {
                notify(std::string());
            }
            break;
        case kConnectResult:
            log_debug(kTag, "connect completed, previous status is %d, and cur status is %d", status_.load(), value);
            apply_outcome(value, {31004, 13, 31023});
            timer_step();
            notify(message);
            break;
        case kConnectionException:
            log_debug(kTag, "connection execption, previous status is %d, and cur status is %d", status_.load(),
                      value);
            apply_outcome(value, {31004, 6, 13, 31023});
            timer_step();
            notify(message);
            break;
        default:
            break;
    }
}

void ConnectivityModule::timer_step() {
    // After a success the status is 0 and should_reconnect is false, so any pending retry is
    // cancelled. After an allowed failure the next backoff delay is scheduled.
    if (can_reconnect())
        schedule_reconnect(backoff_.next_delay_ms());
    else
        cancel_reconnect();
}

void ConnectivityModule::schedule_reconnect(int64_t delay_ms) {
    cancel_reconnect();
    last_reconnect_delay_ms_ = delay_ms;
    const int32_t id = TimerService::instance().addTimer(delay_ms, [this] { on_reconnect_timer(); });
    // A network event may have cancelled meanwhile; the newer id wins either way.
    TimerService::instance().cancelTimer(reconnect_timer_.exchange(id));
}

// -1 marks that no reconnect is pending.
void ConnectivityModule::cancel_reconnect() { TimerService::instance().cancelTimer(reconnect_timer_.exchange(-1)); }

void ConnectivityModule::on_reconnect_timer() {
    // Checked again when the timer fires, because the status, token or background flag may have
    // changed since it was scheduled.
    if (!can_reconnect()) return;
    status_.store(kStatusConnecting);
    start_attempt(ack_range_.load() ? 1 : 0);
}

void ConnectivityModule::notify(const std::string& message) {
    const int32_t status = status_.load();
    const std::vector<IModule*>& modules = ZeltIMLib::instance().modules();
    // Modules hear onConnected on success and onConnectionStatus otherwise, except for link lost
    // (30011), which they are not told. Listeners get every status.
    if (status == kStatusConnected) {
        for (IModule* m : modules) m->onConnected();
    } else if (status != kStatusLinkLost) {
        for (IModule* m : modules) m->onConnectionStatus();
    }
    status_listeners_.for_each(
        [&](ConnectionStatusListener& l) { l.onConnectionStatusChanged(status, message); });
}

}  // namespace ZeltIM
