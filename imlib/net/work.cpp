/*
 * Keeps the process's single current channel and runs each channel on its own detached worker
 * thread. create() either reuses the current channel or replaces it with a new CWork. That
 * channel's worker races the configured addresses through complexconnection(), then loops the
 * socket handler on the winning socket, pinging every 10 s, until the socket disconnects or the
 * channel is abandoned. The static entry points reach the live socket under channel_mutex_ and
 * then socket_mutex_, in that order. Results for commands the socket did not take are delivered
 * after both locks are released.
 */
#include "imlib/net/work.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/base/result_codes.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/net/socket_errors.h"
#include "imlib/net/zwtp_client_version.h"

namespace ZeltCloud {

namespace {

// Network type last reported to device_info(); create() uses changes of it to refuse reuse for a
// short while.
Mutex g_device_mutex;
std::string g_network_type GUARDED_BY(g_device_mutex);
bool g_network_known GUARDED_BY(g_device_mutex) = false;
// Clock seconds of the last change of network type; 0 until a change is seen.
std::atomic<int64_t> g_last_network_change_s{0};

// Count of live worker threads. Workers are detached and may still be leaving
// while the process exits, so these objects are never destroyed.
struct Workers {
    Mutex mutex;
    std::condition_variable done;
    int count GUARDED_BY(mutex) = 0;
};
Workers& workers() {
    static Workers* w = new Workers;
    return *w;
}

void worker_started() {
    Workers& w = workers();
    MutexLock lock(w.mutex);
    ++w.count;
}

// notify_all wakes wait_workers_idle(), which rechecks count under the same mutex.
void worker_ended() {
    Workers& w = workers();
    MutexLock lock(w.mutex);
    --w.count;
    w.done.notify_all();
}

// Answers a command the channel did not keep (no lock held), then frees it.
void deliver(DeferredResult r) {
    // A null command means the socket took it over. Otherwise the command gets the code and text
    // with zeroed extras, and it is freed when r goes out of scope.
    if (r.command) r.command->result(r.code, r.text, 0, 0, "");
}

}  // namespace

Mutex CWork::channel_mutex_;
std::shared_ptr<CWork> CWork::current_;

// The caller holds channel_mutex_; with no current channel there is nothing to act on.
bool CWork::destroy_current(int reason) {
    if (!current_) return false;
    return current_->disconnect_or_abandon(reason);
}

// Reports every attempt of the address race, and the channel's outcome when
// the last address has failed.
class CWork::ConnectObserver final : public ZCConnectObserver {
public:
    // left_ starts at the number of addresses and counts failed attempts down.
    ConnectObserver(CWork* work, size_t addresses) : work_(work), left_(addresses) {}

    void result(const AddressRecord& record, bool connected) override {
        AddressReportEvent report;
        report.host = record.host;
        report.port = record.port;
        report.reserved = record.reserved;
        report.elapsed = record.elapsed;
        report.error = connected ? 0 : record.error;
        work_->push_event(std::move(report));
        // Only the failure that takes left_ from 1 to 0 reports the channel's failure. With 2
        // addresses, the first failure leaves 1 and returns; the second reaches 0 and pushes. A
        // success, or left_ already at 0, reports nothing more.
        if (connected || left_ == 0 || --left_ != 0) return;
        push_failure(record.error);
    }

    // Every address failed (or there was none).
    void push_failure(int error) {
        // failure_pushed_ makes this happen once, whether reached from result() or from run(). An
        // abandoned channel reports no failure.
        if (failure_pushed_ || work_->abandoned()) return;
        failure_pushed_ = true;
        StatusEvent e;
        // Maps the last socket error to a result code. Network down or unreachable, refused, and
        // TLS verification failure each get their own code; anything else gets the generic connect
        // failure.
        e.code = (error == kSockNetDown || error == kSockNetUnreachable) ? kResultNetworkUnreachable
               : error == kSockConnRefused                             ? kResultConnectionRefused
               : error == kSockTlsVerifyFailed                         ? kResultTlsNotVerified
                                                                       : kResultConnectFailed;
        e.sub_code = error;
        e.first_report = true;
        e.statistics.code = kResultConnectFailed;
        e.statistics.value2 = error;
        e.statistics.text3 = "CON";
        e.statistics.text4 = "P-rttcp-E";
        work_->push_event(std::move(e));
    }

private:
    CWork* work_;
    size_t left_;
    bool failure_pushed_ = false;
};

CWork::CWork(const ChannelConfig& config) : config_(config) {}

CWork::~CWork() = default;

void CWork::push_event(QueueEvent event) {
    if (config_.queue) config_.queue->add(std::move(event));
}

// Removes a socket from the race set so close_race_sockets() no longer reaches it.
void CWork::forget_socket(CZcSocket* socket) {
    MutexLock lock(race_mutex_);
    race_sockets_.erase(socket);
}

std::shared_ptr<TlsContext> CWork::tls_context() {
    // Loaded at most once per channel, even on failure. A missing CA file is logged once, and
    // later TLS addresses get null too.
    if (!tls_loaded_) {
        tls_loaded_ = true;
        std::string error;
        tls_context_ = TlsContext::shared(config_.tls_ca_file, &error);
        if (!tls_context_) zc_log1(ZC_LOG_CODE("tls_ca") "%s", error.c_str());
    }
    return tls_context_;
}

TcpSocket* CWork::make_socket(ISocketHandler& handler, const AddressRecord& address, int64_t connect_timeout_ms) {
    // TLS is enabled only for addresses flagged for it. The socket is tracked until
    // forget_socket(), so an abandoned race can close it.
    auto* socket = new CZcSocket(&handler, this, current_race_number(), connect_timeout_ms);
    if (address.tls) socket->use_tls(tls_context());
    MutexLock lock(race_mutex_);
    race_sockets_.insert(socket);
    return socket;
}

void CWork::close_race_sockets() {
    MutexLock lock(race_mutex_);
    // Sockets already marked for closing are skipped, so each one is marked once.
    for (CZcSocket* s : race_sockets_)
        if (!s->close_flag()) s->set_close_and_delete();
}

bool CWork::disconnect_or_abandon(int reason) {
    MutexLock lock(socket_mutex_);
    // With a session, the socket's answer is returned and abandoned_ stays clear.
    if (socket_) return socket_->send_disconnect(reason);
    // Still racing: nobody wants this session any more. The worker closes
    // whatever the race opens and ends without sending CONNECT.
    abandoned_ = true;
    // Dropping current_ lets the next create() start afresh; the object survives because
    // work_thread holds its own reference.
    if (current_.get() == this) current_.reset();  // the worker still holds it
    return false;
}

bool CWork::reusable() {
    // An ended or abandoned channel, or one with no creation time, is never reused. These atomics
    // are read before socket_mutex_ is taken.
    if (ended_ || abandoned_ || created_s_ == 0) return false;
    MutexLock lock(socket_mutex_);
    if (!socket_) return true;  // still racing the addresses
    return !socket_->session_ending();
}

std::shared_ptr<CWork> CWork::create(const ChannelConfig& config) {
    const int64_t now = clock().now_s();
    std::shared_ptr<CWork> reused;
    std::shared_ptr<CWork> work;
    bool started = false;
    {
        MutexLock lock(channel_mutex_);
        if (std::shared_ptr<CWork> current = current_) {
            // Reuse needs all four conditions: created less than 3 s ago, no network-type change
            // in the last 2 s, the same token, and reusable(). Example: created at 100 and now 102
            // gives interval 2, which qualifies; now 103 does not.
            const int64_t interval = now - current->created_s_;
            if (interval < 3 && now - g_last_network_change_s > 2 && current->config_.token == config.token &&
                current->reusable()) {
                zc_log1(ZC_LOG_REASON("create") "reuse:%x,time interval:%ld s",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(current.get())),
                        static_cast<long>(interval));
                reused = std::move(current);
            } else {
                // A current channel that cannot be reused is disconnected or abandoned with reason
                // 3 before the new one replaces it.
                destroy_current(3);
            }
        }
        if (!reused) {
            // The version string is set only when a new channel is made.
            set_sdk_version_string(config.sdk_version);
            work.reset(new CWork(config));
            work->created_s_ = now;
            current_ = work;  // before the worker runs: it retires itself under this lock
            // Counted before the thread starts, so wait_workers_idle() cannot see zero in between;
            // undone if the thread cannot be created.
            worker_started();
            try {
                // The thread gets its own shared_ptr copy, which keeps the channel alive until
                // run() returns.
                std::thread(&CWork::work_thread, work).detach();
                started = true;
                zc_log1(ZC_LOG_REASON("create") "channel:%p", static_cast<void*>(work.get()));
            } catch (const std::system_error&) {
                current_.reset();
                worker_ended();
            }
        }
    }
    // Both status callbacks run after channel_mutex_ has been released.
    if (reused) {
        if (config.status_callback) config.status_callback->result(kResultConnectPending, "reconnect in 3s", 0, 0, "");
        return reused;
    }
    if (!started) {
        // Drops the last reference to the unstarted channel outside the lock.
        work.reset();
        if (config.status_callback)
            config.status_callback->result(kResultResourceUnavailable, "resource unavailable", 0, 0, "");
        return nullptr;
    }
    return work;
}

bool CWork::destroy(int reason) {
    zc_log1(ZC_LOG_REASON("destroy") "type:%d", reason);
    MutexLock lock(channel_mutex_);
    return destroy_current(reason);
}

void CWork::send_publish(const std::string& topic, const std::string& target_id, int qos, const uint8_t* payload,
                         size_t length, std::unique_ptr<ICallback> command) {
    // Starts as a channel-unavailable refusal with no command. Each branch either moves the
    // command in to receive that refusal or lets the socket fill r.
    DeferredResult r{nullptr, kResultChannelUnavailable, ""};
    {
        MutexLock lock(channel_mutex_);
        if (!current_) {
            zc_log1(ZC_LOG_REASON("send_publish") "channel destroyed");
            r.command = std::move(command);
        } else {
            // The lock order is the channel lock, then the socket lock, as the header requires.
            MutexLock socket_lock(current_->socket_mutex_);
            if (current_->socket_)
                r = current_->socket_->send_publish(topic, target_id, qos, payload, length, std::move(command));
            else
                r.command = std::move(command);
        }
    }
    // Delivered after both locks are released, so a callback that calls into CWork does not find
    // them held.
    deliver(std::move(r));
}

void CWork::send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload, size_t length,
                       std::unique_ptr<ICallback> command) {
    DeferredResult r{nullptr, kResultChannelUnavailable, ""};
    {
        MutexLock lock(channel_mutex_);
        if (!current_) {
            zc_log1(ZC_LOG_REASON("send_query") "channel destroyed");
            r.command = std::move(command);
        } else {
            MutexLock socket_lock(current_->socket_mutex_);
            if (current_->socket_)
                r = current_->socket_->send_query(topic, target_id, payload, length, std::move(command));
            else
                r.command = std::move(command);
        }
    }
    deliver(std::move(r));
}

// With a live socket nothing is reported. With no channel, or one still racing, a
// channel-unavailable status goes into queue.
void CWork::environment_changed(DataQueue* queue) {
    {
        MutexLock lock(channel_mutex_);
        if (current_) {
            MutexLock socket_lock(current_->socket_mutex_);
            if (current_->socket_) {
                zc_log1(ZC_LOG_REASON("env_changed") "%d", 0);
                return;
            }
        }
    }
    zc_log1(ZC_LOG_REASON("env") "channel destroyed");
    if (!queue) return;
    StatusEvent e;
    e.code = kResultChannelUnavailable;
    queue->add(std::move(e));
}

void CWork::device_info(const std::string& model, const std::string& manufacturer, const std::string& os,
                        const std::string& network, const std::string& network_operator) {
    zc_log1(ZC_LOG_REASON("devinfo") "manufacturer:%s,model:%s,os:%s,network:%s,operator:%s", manufacturer.c_str(),
            model.c_str(), os.c_str(), network.c_str(), network_operator.c_str());
    {
        MutexLock lock(g_device_mutex);
        // Only a change after the first report counts; the first call just records the type.
        if (g_network_known && network != g_network_type) g_last_network_change_s = clock().now_s();
        g_network_type = network;
        g_network_known = true;
    }
    set_device_info_string(make_device_info(manufacturer, model, os, network, network_operator));
}

std::shared_ptr<CWork> CWork::current() {
    MutexLock lock(channel_mutex_);
    return current_;
}

bool CWork::wait_workers_idle(int timeout_ms) {
    Workers& w = workers();
    MutexLock lock(w.mutex);
    // The predicate reads count while wait_for holds w.mutex, which the analysis cannot see.
    // Returns false if workers remain when the timeout expires.
    return lock.wait_for(w.done, std::chrono::milliseconds(timeout_ms),
                         [&w]() NO_THREAD_SAFETY_ANALYSIS { return w.count == 0; });
}

int CWork::current_session_state() {
    MutexLock lock(channel_mutex_);
    if (!current_) return -1;
    MutexLock socket_lock(current_->socket_mutex_);
    return current_->socket_ ? current_->socket_->session_state() : -1;
}

bool CWork::current_ping_outstanding() {
    MutexLock lock(channel_mutex_);
    if (!current_) return false;
    MutexLock socket_lock(current_->socket_mutex_);
    CZcSocket* socket = current_->socket_;
    // A session that is ending never reports an outstanding ping.
    return socket && !socket->session_ending() && socket->ping_outstanding();
}

uint64_t CWork::current_iterations() {
    MutexLock lock(channel_mutex_);
    return current_ ? current_->iterations_.load() : 0;
}

void CWork::work_thread(std::shared_ptr<CWork> work) {
    work->run();
    // Dropping the reference before worker_ended() means a waiter that sees zero workers also
    // finds this thread's reference gone.
    work.reset();  // frees the channel unless its creator still holds it
    worker_ended();
}

void CWork::run() {
    ConnectObserver observer(this, config_.addresses.size());
    RaceSettings settings;
    settings.on_iteration = [this] {
        // Runs on each race iteration; once the channel is abandoned, every socket the race opened
        // is marked for closing.
        if (abandoned_) close_race_sockets();
    };
    auto factory = [this](ISocketHandler& h, const AddressRecord& a, int64_t timeout) {
        return make_socket(h, a, timeout);
    };
    // Returns the winning socket, or null when no address connected; the observer hears every
    // attempt.
    auto* socket = static_cast<CZcSocket*>(complexconnection(handler_, factory, config_.addresses, &observer, settings));
    if (!socket) {
        ended_ = true;
        zc_log1(ZC_LOG_REASON("work") "failed to create socket");
        // Error 0 maps to the generic connect failure code.
        observer.push_failure(0);  // covers an empty address list; once only
    } else {
        {
            MutexLock lock(socket_mutex_);
            // Published under socket_mutex_, so the static entry points see either null or the
            // winning socket.
            socket_ = socket;
        }
        int64_t last_ping_s = clock().now_s();
        zc_log1(ZC_LOG_REASON("work") "begin");
        // select_timeout_ms_ is reread on each pass because the socket may change it. Example:
        // 1500 ms is split into 1 s and 500000 µs.
        while (socket->connected() && !abandoned_) {
            const int timeout = select_timeout_ms_;
            handler_.loop_once(timeout / 1000, (timeout % 1000) * 1000);
            // A ping goes out once 10 s of clock time have passed since the last one.
            if (clock().now_s() - last_ping_s >= 10) {
                socket->send_ping();
                last_ping_s = clock().now_s();
            }
            socket->check_pong();
            socket->check_connect();
            socket->scan_map();
            ++iterations_;
        }
        ended_ = true;
        zc_log1(ZC_LOG_REASON("work") "end");
    }
    {
        MutexLock lock(channel_mutex_);
        zc_log1(ZC_LOG_REASON("work") "destruction:%p,%p", static_cast<void*>(this),
                static_cast<void*>(current_.get()));
        // Retired under channel_mutex_ before this thread drops its reference, so current_ is
        // never the last owner.
        if (current_.get() == this) current_.reset();  // this thread still holds it
    }
    {
        // The socket is closed and deleted under its lock, and socket_ is cleared, so later
        // callers holding the channel find no socket.
        MutexLock lock(socket_mutex_);
        if (socket_) {
            socket_->close();
            delete socket_;
            socket_ = nullptr;
        }
    }
}

}  // namespace ZeltCloud
