// CZcSocket: the channel socket. A TcpSocket that speaks the link protocol for
// its channel (CWork): CONNECT, dispatch of received packets into the data
// queue, PUBLISH and QUERY with their waiters, acknowledgements, keep-alive,
// CONNACK timeout, expiry and DISCONNECT.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imlib/base/listeners.h"
#include "imlib/base/thread_annotations.h"
#include "imlib/net/ack_map.h"
#include "imlib/net/link_cipher.h"
#include "imlib/net/pong_timer.h"
#include "imlib/net/queue_event.h"
#include "imlib/net/tcp_socket.h"

namespace ZeltCloud {

class CWork;

// Link session states of a channel socket.
enum ZcSessionState : int {
    kSessionNone = 0,
    kSessionConnectSent = 1,
    kSessionConnected = 2,
};

// A command the socket did not keep waiting: the caller delivers its result
// once it holds no lock, and then frees it.
struct DeferredResult {
    std::unique_ptr<ICallback> command;  // null when the socket keeps it
    int32_t code = 0;
    std::string text;
};

class CZcSocket final : public TcpSocket {
public:
    static constexpr int64_t kConnectTimeoutMs = 10000;

    // `work` may be null (a socket without channel cannot send CONNECT).
    CZcSocket(ISocketHandler* handler, CWork* work, uint32_t race_number, int64_t connect_timeout_ms);
    // Answers every waiter still in the ack map (destroy_map) and closes.
    ~CZcSocket() override;

    // Socket-layer callbacks.
    void on_connected() override;
    void on_raw_data(const uint8_t* bytes, size_t length) override;
    void on_disconnected(int error) override;
    void on_connect_failed(int error) override;
    void on_deletion_queued() override;

    bool send_connect();
    DeferredResult send_publish(const std::string& topic, const std::string& target_id, int qos,
                                const uint8_t* payload, size_t length, std::unique_ptr<ICallback> command);
    DeferredResult send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload,
                              size_t length, std::unique_ptr<ICallback> command);
    bool send_disconnect(int reason);

    // Checks of one worker iteration.
    void send_ping();
    void check_pong();
    void check_connect();
    void scan_map();

    int session_state() const;
    // The socket closed or is marked for closing, a DISCONNECT went out, or
    // the session ended (or never got its CONNECT out): what is left is the
    // report of its end.
    bool session_ending() const;
    uint32_t race_number() const { return race_; }
    bool large_response_active() const { return large_active_.load(); }
    int64_t pong_timeout_ms() const { return pong_.timeout_ms(); }
    bool ping_outstanding() const { return pong_.ping_time_ms() != 0; }
    size_t waiting_acks() const { return acks_.size(); }

private:
    void dispatch(LinkPacketPtr packet);
    void send_publish_ack(uint16_t msg_id);
    void send_query_confirm(uint16_t msg_id);
    void destroy_map();
    // The CONNACK's effects on the session; fills in what only the socket knows.
    void on_connack(ConnAckEvent& event);
    void on_queryack(QueryAckEvent& event);
    void push(QueueEvent event);
    // True once: on the socket's first status report.
    bool take_first_report();
    void push_code(int32_t code, int32_t sub_code, bool report_when_due);
    void push_released(std::unique_ptr<ICallback> waiter, LinkStatistics statistics);
    void set_session_state(int state);
    bool session_usable() const;  // network and connected flags set, state 2
    bool disconnect_sent() const;
    uint16_t take_msg_id();
    CipherSettings build_settings() const { return CipherSettings{cipher_type_, kCipherBuild, cipher_key_}; }

    CWork* const work_;
    const uint32_t race_;
    std::atomic<bool> first_report_pending_{true};
    PongTimer pong_;
    std::atomic<int64_t> connect_sent_ms_{0};
    mutable Mutex state_mutex_;
    int state_ GUARDED_BY(state_mutex_) = kSessionNone;
    const uint8_t network_flag_ = 1;
    mutable Mutex disconnect_mutex_;
    bool disconnect_sent_ GUARDED_BY(disconnect_mutex_) = false;
    Mutex msg_id_mutex_;
    uint16_t next_msg_id_ GUARDED_BY(msg_id_mutex_) = 0;
    AckMap acks_;
    std::atomic<uint16_t> large_msg_id_{0};
    std::atomic<int64_t> large_end_s_{0};
    std::atomic<bool> large_active_{false};
    // A frame body is still arriving; when its last bytes came (seconds).
    std::atomic<bool> body_pending_{false};
    std::atomic<int64_t> body_progress_s_{0};
    const int cipher_type_ = kCipherXor;
    const std::string cipher_key_;
};

}  // namespace ZeltCloud
