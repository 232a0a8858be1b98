// ConnectivityModule: the application's view of the link to the messaging
// server. It connects with a token, disconnects on request, keeps the one
// connection status number, reconnects on its own when the status allows it
// (see connection_status.h, with the delays of reconnect_backoff.h) and tells
// the status listeners about every change.
//
// Threads: the client core's and the platform's listener calls only log,
// note the connect result range, reorder the server list (under its lock)
// and post; every status, token and timer change and every listener call
// happens on the loop thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "imlib/app/app_listeners.h"
#include "imlib/app/imodule.h"
#include "imlib/app/listener_list.h"
#include "imlib/app/platform.h"
#include "imlib/app/reconnect_backoff.h"
#include "imlib/base/listeners.h"
#include "imlib/base/thread_annotations.h"
#include "imlib/core/connect_options.h"

namespace ZeltIM {

class ConnectivityModule final : public IModule,
                                 public ZeltCloud::ConnectAckListener,
                                 public NetworkListener,
                                 public ZeltCloud::ExceptionListener,
                                 public ZeltCloud::ConnectionCollectionListener,
                                 public ApplicationListener {
public:
    // Kinds of ConnectionEvent.
    enum EventKind : int32_t {
        kStatusChanged = 0,
        kNetworkChanged = 1,
        kConnectResult = 2,
        kConnectionException = 3,
    };
    static constexpr int64_t kBackgroundDelayMs = 10000;
    static constexpr int64_t kBackgroundGraceMs = 2000;

    static ConnectivityModule& instance();

    // ---- IModule (loop thread) ----
    void init(const std::string& app_key) override;
    void setCurrentUser(const std::string& user_id) override;
    void uninit() override;

    // ---- script operations (loop thread) ----
    void connect(const std::string& token, const std::string& user_id, const std::vector<std::string>& addresses,
                 uint8_t pull_accounts, uint8_t pull_settings, const std::string& channel, uint8_t channel_flag);
    void disconnect(uint8_t flag);
    // Any thread.
    int32_t status() const { return status_.load(); }
    ListenerList<ConnectionStatusListener>& statusListeners() { return status_listeners_; }

    // ---- client core listeners (its threads) ----
    void onConnectResult(int32_t code, const std::string& user_id, int32_t value1, int32_t value2,
                         const std::string& text) override;
    void onStorageReady(int32_t) override {}
    void onException(int32_t code, int32_t subcode, const std::string& text) override;
    void onHeartbeat() override {}
    void onCollection(const ZeltCloud::ConnectionReport& report) override;

    // ---- platform listeners (any thread) ----
    void onNetworkChanged(int32_t value) override;
    void onEnterBackground() override;
    void onEnterForeground() override;

    // Runs a ConnectionEvent (loop thread).
    void handleEvent(int32_t kind, int32_t value, const std::string& message);

    // ---- state for tests and diagnostics ----
    // Loop thread only.
    const std::string& token() const { return token_; }
    bool background() const { return background_; }
    int32_t reconnectTimer() const { return reconnect_timer_.load(); }
    int64_t lastReconnectDelayMs() const { return last_reconnect_delay_ms_; }
    // Any thread.
    std::vector<ZeltCloud::ServerEntry> servers() const;
    // Replaces the delay source (tests use a fixed seed).
    void setBackoff(const ReconnectBackoff& backoff) { backoff_ = backoff; }
    // Puts the module into a state (tests and tools; loop thread): status,
    // token, background flag and server list; no reconnect pending, backoff
    // at its first delay.
    void restoreState(int32_t status, const std::string& token, bool background,
                      const std::vector<ZeltCloud::ServerEntry>& servers);

private:
    ConnectivityModule() = default;

    void post_event(int32_t kind, int32_t value, const std::string& message);
    void start_attempt(uint8_t flag);
    // The status for a non-zero code, with its effects on the server list.
    int32_t map_code(int32_t code);
    // Applies a connect result or exception; `clears` says which new statuses drop the token.
    void apply_outcome(int32_t code, std::initializer_list<int32_t> clears);
    void timer_step();
    void schedule_reconnect(int64_t delay_ms);
    void cancel_reconnect();
    void on_reconnect_timer();
    void on_background_timer();
    void on_background_grace_timer();
    void notify(const std::string& message);
    // Moves the first server entry to the end when it is host:port and the
    // list has two entries or more (server list lock held).
    void rotate_failed_locked(const std::string& host, int32_t port) REQUIRES(servers_mutex_);
    void env_notify(int32_t env);
    bool can_reconnect() const;

    std::atomic<int32_t> status_{11};
    std::atomic<bool> ack_range_{false};  // the last connect result lay in 31001..31999
    std::atomic<int32_t> reconnect_timer_{-1};

    // Loop thread only.
    bool background_ = false;
    std::string app_key_;
    std::string token_;
    std::string user_id_;
    std::string channel_;
    uint8_t pull_accounts_ = 0;
    uint8_t pull_settings_ = 0;
    int32_t background_timer_ = -1;
    int32_t background_grace_timer_ = -1;
    ReconnectBackoff backoff_;
    int64_t last_reconnect_delay_ms_ = 0;

    mutable ZeltCloud::Mutex servers_mutex_;
    std::vector<ZeltCloud::ServerEntry> servers_ GUARDED_BY(servers_mutex_);
    std::string last_good_host_ GUARDED_BY(servers_mutex_);
    int32_t last_good_port_ GUARDED_BY(servers_mutex_) = 0;

    ListenerList<ConnectionStatusListener> status_listeners_;
};

}  // namespace ZeltIM
