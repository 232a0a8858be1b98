// CWork: one channel, a connection session with the messaging server. Its
// worker thread races the server addresses, keeps the winning CZcSocket alive
// and pushes everything received or noticed into the client's data queue; the
// session ends when its socket closes. The channel is shared by whoever asked
// for it and its worker thread while that runs: it is freed when the last of
// them lets go, so a handle to an ended channel stays valid and never names a
// newer one. The static operations act on the process's current channel.
//
// Use from the client core:
//   std::shared_ptr<CWork> handle = CWork::create(config);   // connect step 7
//   CWork::send_publish(...) / CWork::send_query(...)   // commands
//   CWork::destroy(reason);                  // disconnect; 3 = being replaced
// and drain config.queue on the dispatch thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imlib/base/listeners.h"
#include "imlib/base/thread_annotations.h"
#include "imlib/net/complex_connection.h"
#include "imlib/net/data_queue.h"
#include "imlib/net/socket_handler.h"
#include "imlib/net/tls_context.h"

namespace ZeltCloud {

class CZcSocket;

struct ChannelConfig {
    std::string will_topic;   // application name
    std::string client_id;    // device id
    std::string app_key;
    std::string token;
    std::vector<AddressRecord> addresses;  // host, port, reserved and TLS of each server address
    // CA certificates (PEM) that TLS addresses trust instead of the system's
    // store; empty: the file named by ZELT_CA_FILE, else the system's store.
    std::string tls_ca_file;
    std::string sdk_version;  // goes into the client version string
    uint8_t channel_flag = 0; // kept with the channel
    uint8_t clean_flag = 0;
    std::string extra_field;
    DataQueue* queue = nullptr;            // where events go (not owned; must outlive the channel)
    ICallback* status_callback = nullptr;  // the client's ConnectCallback (not owned): 30015, 30018
};

class CWork {
public:
    static constexpr int kSelectTimeoutMs = 1000;
    static constexpr int kLargeSelectTimeoutMs = 10;

    // Creates the current channel and starts its worker. Within 3 s of the
    // current channel's creation, with the same token and no recent change of
    // network type, reports 30015 and returns the current channel instead,
    // unless that channel's session is already ending (see reusable()).
    // Returns null (after reporting 30018) when the worker cannot start.
    static std::shared_ptr<CWork> create(const ChannelConfig& config) EXCLUDES(channel_mutex_);
    // Sends DISCONNECT(reason) on the current channel's session, or closes it.
    // False when there was no session; a channel still racing is given up.
    static bool destroy(int reason) EXCLUDES(channel_mutex_);
    // Sends for a command and takes it over: its waiter holds it until the
    // answer or expiry. Refusals and qos-0 results are delivered to the
    // command before returning, with no lock held, and the command is freed.
    static void send_publish(const std::string& topic, const std::string& target_id, int qos, const uint8_t* payload,
                             size_t length, std::unique_ptr<ICallback> command) EXCLUDES(channel_mutex_);
    static void send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload,
                           size_t length, std::unique_ptr<ICallback> command) EXCLUDES(channel_mutex_);
    // Without a channel, pushes 30001 into `queue`.
    static void environment_changed(DataQueue* queue) EXCLUDES(channel_mutex_);
    static void device_info(const std::string& model, const std::string& manufacturer, const std::string& os,
                            const std::string& network, const std::string& network_operator);

    // The current channel (null when none); its session may end at any
    // moment, the object lives as long as the handle.
    static std::shared_ptr<CWork> current() EXCLUDES(channel_mutex_);
    // Waits up to `timeout_ms` of real time until no worker thread is left.
    static bool wait_workers_idle(int timeout_ms);
    // State of the current channel's session: -1 without socket, else 0..2.
    static int current_session_state() EXCLUDES(channel_mutex_);
    // Whether the current channel's live session waits for the answer to a
    // keep-alive ping.
    static bool current_ping_outstanding() EXCLUDES(channel_mutex_);
    // Worker loop iterations run by the current channel (0 when none).
    static uint64_t current_iterations() EXCLUDES(channel_mutex_);

    // Used by the channel socket (worker thread).
    const ChannelConfig& config() const { return config_; }
    void push_event(QueueEvent event);
    void set_created_s(int64_t s) { created_s_ = s; }
    void set_select_timeout_ms(int ms) { select_timeout_ms_ = ms; }
    bool abandoned() const { return abandoned_.load(); }
    void forget_socket(CZcSocket* socket) EXCLUDES(race_mutex_);

    ~CWork();
    CWork(const CWork&) = delete;
    CWork& operator=(const CWork&) = delete;

private:
    class ConnectObserver;

    // The channel lock: the current channel, held across create, destroy and
    // the send entry points, and taken by a worker to retire its channel. The
    // worker retires its channel before it lets go of it, so current_ is never
    // the last owner and nothing is freed under this lock. A channel's socket
    // lock is taken inside it, never the reverse.
    static Mutex channel_mutex_;
    static std::shared_ptr<CWork> current_ GUARDED_BY(channel_mutex_);

    explicit CWork(const ChannelConfig& config);
    // DISCONNECT or close on the current channel's session, or, while it is
    // still racing, give it up. False when there was no channel or session.
    static bool destroy_current(int reason) REQUIRES(channel_mutex_);
    // The same for this channel.
    bool disconnect_or_abandon(int reason) REQUIRES(channel_mutex_) EXCLUDES(socket_mutex_);
    // Whether a connect may be given this channel instead of a new one: it is
    // still racing, or its session is open or being opened. Decided from the
    // channel's own state, so no end path has to remember to withdraw it.
    bool reusable() REQUIRES(channel_mutex_) EXCLUDES(socket_mutex_);
    // Body of the worker thread, which holds `work` until its session ends.
    static void work_thread(std::shared_ptr<CWork> work);
    void run() EXCLUDES(channel_mutex_, socket_mutex_);
    TcpSocket* make_socket(ISocketHandler& handler, const AddressRecord& address, int64_t connect_timeout_ms)
        EXCLUDES(race_mutex_);
    void close_race_sockets() EXCLUDES(race_mutex_);
    // The TLS settings of the channel, loaded at the first TLS address
    // (worker thread); null when they cannot be loaded.
    std::shared_ptr<TlsContext> tls_context();

    const ChannelConfig config_;
    std::atomic<int64_t> created_s_{0};
    std::atomic<int> select_timeout_ms_{kSelectTimeoutMs};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> ended_{false};  // the race failed or the session loop left
    std::atomic<uint64_t> iterations_{0};
    SocketHandler handler_;
    Mutex socket_mutex_;  // the channel-socket lock
    CZcSocket* socket_ GUARDED_BY(socket_mutex_) = nullptr;
    Mutex race_mutex_;
    std::set<CZcSocket*> race_sockets_ GUARDED_BY(race_mutex_);
    bool tls_loaded_ = false;  // worker thread only
    std::shared_ptr<TlsContext> tls_context_;
};

}  // namespace ZeltCloud
