// TcpSocket: a non-blocking IPv4 TCP socket driven by a socket handler. It
// connects with a timeout, receives into a ring buffer (whose pending packet
// the link parser keeps), and sends directly to the kernel, queueing what the
// kernel does not take in 20480-byte blocks until the socket is writable.
// With TLS chosen before connecting, the connection counts as made only once
// the TLS handshake (within the same connect timeout) has verified the
// server; every byte then goes through the TLS session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imlib/base/thread_annotations.h"
#include "imlib/net/socket_errors.h"
#include "imlib/net/socket_ring_buffer.h"
#include "imlib/net/socket_send_queue.h"
#include "imlib/net/tls_context.h"
#include "imlib/net/tls_session.h"
#include "imlib/net/zc_socket.h"

namespace ZeltCloud {

enum TcpState : int {
    kTcpIdle = 0,
    kTcpConnecting = 1,
    kTcpConnected = 2,
    kTcpClosed = 3,  // failed or closed
};

class TcpSocket : public ZCSocket {
public:
    static constexpr size_t kRecvChunk = 20480;

    TcpSocket(ISocketHandler* handler, int64_t connect_timeout_ms);
    ~TcpSocket() override;

    // Runs the connection over TLS with these settings; call before connect.
    // A null context (trusted certificates that could not be loaded) makes
    // the connect fail as unverified.
    void use_tls(std::shared_ptr<TlsContext> context) {
        tls_wanted_ = true;
        tls_context_ = std::move(context);
    }
    bool uses_tls() const { return tls_wanted_; }

    // Resolves the host, starts a non-blocking connect and returns the fd,
    // or -1 (state 3) on failure.
    int connect(const std::string& host, uint16_t port);

    int close() override;
    // Also requires that no connect is in progress.
    bool is_usable() const override;
    // 0 when sent or queued; -2 when neither usable nor connecting; -3 when
    // not connected; -1 on a send error. All sends of the process are
    // serialised by one lock.
    int send(const uint8_t* bytes, size_t length) override;
    void on_readable() override;
    void on_writable() override;
    void on_connect_timeout() override;
    void set_socket_options() override;

    int state() const { return state_.load(); }
    int last_error() const { return last_error_.load(); }
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    int64_t connect_timeout_ms() const { return connect_timeout_ms_; }
    int64_t connect_start_ms() const { return connect_start_ms_.load(); }
    // Time the connection completed, failed or closed.
    int64_t connected_or_closed_ms() const { return done_ms_.load(); }
    bool connecting() const { return connecting_.load(); }
    bool graceful() const { return graceful_.load(); }
    bool shutdown_flag() const { return shutdown_.load(); }
    void set_shutdown_flag(bool v) { shutdown_.store(v); }
    // Queued (unsent) bytes and the number of blocks they take.
    size_t queued_bytes() const EXCLUDES(send_mutex_);
    size_t queued_blocks() const EXCLUDES(send_mutex_);

    // Receive buffer and pending packet; touched only by the loop thread.
    SocketRingBuffer& ring() { return ring_; }

protected:
    // One send(2) call with MSG_NOSIGNAL; returns the system's result with
    // errno set. A seam for tests that need a kernel buffer of a given size.
    virtual long raw_send(int fd, const uint8_t* bytes, size_t length);

    void set_state(int s) { state_.store(s); }
    void set_last_error(int e) { last_error_.store(e); }
    void note_done_time();
    // The stream cannot go on: marks the socket for closing, not graceful.
    void end_stream();

private:
    void stop_connecting();
    // The connection is made (and verified, over TLS): connected from now on.
    void finish_connect();
    // The connection could not be made: closes and reports on_connect_failed.
    void fail_connect(int code);
    // Room for the next received bytes; 0 (the stream ended) when the
    // receive ring is full.
    size_t receive_room();
    // A receive failed with `e`: the stream ends.
    void recv_failed(const SocketErrorInfo& e);
    // The peer ended the stream.
    void peer_closed();
    // A failed send: logs, marks for closing, then reports on_disconnected.
    void send_failed(int error);
    // Sends or queues bytes (send lock held); false on a send error
    // (`*error`, `*text`) or when the kernel took nothing (`*zero`).
    bool write_locked(const uint8_t* bytes, size_t length, int* error, std::string* text, bool* zero)
        REQUIRES(send_mutex_);
    // TLS: starts the handshake once TCP is connected, advances it, reads
    // and decrypts, and writes out what the session produced.
    void begin_tls();
    void step_tls();
    void read_tls();
    void decrypt_tls();
    bool flush_tls_output();
    // Watches for writing exactly when bytes are queued (send lock held).
    void update_write_interest() REQUIRES(send_mutex_);

    SocketRingBuffer ring_;
    std::atomic<int> state_{kTcpIdle};
    std::atomic<int64_t> connect_start_ms_{0};
    std::atomic<int64_t> done_ms_{0};
    std::string host_;
    uint16_t port_ = 0;
    std::atomic<int> last_error_{0};
    std::atomic<bool> connecting_{false};
    const int64_t connect_timeout_ms_;
    std::atomic<bool> graceful_{true};
    std::atomic<bool> shutdown_{false};
    uint8_t scratch_[kRecvChunk];
    // Serialises every frame sent by the process and guards the send queues.
    static Mutex send_mutex_;
    SocketSendQueue queue_ GUARDED_BY(send_mutex_);
    bool tls_wanted_ = false;                  // set before connecting
    std::shared_ptr<TlsContext> tls_context_;
    // Made by the loop thread when TCP connects; used by senders only once
    // connected.
    std::unique_ptr<TlsSession> tls_;
    std::atomic<bool> handshaking_{false};
    std::vector<uint8_t> tls_out_ GUARDED_BY(send_mutex_);  // encrypted bytes
};

}  // namespace ZeltCloud
