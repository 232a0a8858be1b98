// ZCSocket: base of every socket driven by a socket handler. It holds the
// descriptor, the close and connected flags, the connect timer and a
// process-wide unique id (later sockets have larger ids), and declares the
// callbacks the handler delivers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imlib/base/thread_annotations.h"
#include "imlib/net/isocket_handler.h"

namespace ZeltCloud {

class ZCSocket {
public:
    explicit ZCSocket(ISocketHandler* handler);
    // Leaves the handler and closes the descriptor when it is still open.
    virtual ~ZCSocket();
    ZCSocket(const ZCSocket&) = delete;
    ZCSocket& operator=(const ZCSocket&) = delete;

    // Closes the descriptor (clears its bits in the handler); logs
    // "P-reason-C;;;sock_close;;;fd invalid" and returns 0 when there is none.
    virtual int close();
    // Descriptor valid and close flag clear.
    virtual bool is_usable() const;
    virtual int send(const uint8_t* bytes, size_t length);
    virtual void on_readable() {}
    virtual void on_writable() {}
    virtual void on_exception(int /*error*/) {}
    virtual void on_deletion_queued() {}
    virtual void on_connected() {}
    virtual void on_connect_failed(int /*error*/) {}
    virtual void set_socket_options() {}
    virtual void on_disconnected(int /*error*/) {}
    virtual void on_timer_expired() {}
    virtual void on_connect_timeout() {}
    virtual void on_raw_data(const uint8_t* /*bytes*/, size_t /*length*/) {}

    ISocketHandler* handler() const { return handler_.load(); }
    int fd() const { return fd_.load(); }
    uint32_t uid() const { return uid_; }

    bool close_flag() const { return close_.load(); }
    bool connected() const { return connected_.load(); }
    void set_connected(bool v) { connected_.store(v); }
    bool end_of_stream() const { return eos_.load(); }
    int64_t close_request_ms() const { return close_request_ms_.load(); }
    bool connect_pending() const { return connect_pending_.load(); }
    void set_connect_pending(bool v) { connect_pending_.store(v); }

    // Connect timer; both values are 0 when it is not armed.
    bool timer_armed() const { return timer_timeout_ms_.load() != 0; }
    int64_t timer_start_ms() const { return timer_start_ms_.load(); }
    int64_t timer_timeout_ms() const { return timer_timeout_ms_.load(); }
    void arm_timer(int64_t timeout_ms);
    void disarm_timer();

    // Marks the socket for closing: close flag set, connected flag cleared,
    // close-request time noted, close check requested from the handler.
    void set_close_and_delete();

    // Drops the handler link (used when the handler is going away).
    void detach_handler();

protected:
    void set_fd(int fd) { fd_.store(fd); }
    void set_close_flag(bool v) { close_.store(v); }
    void set_end_of_stream(bool v) { eos_.store(v); }
    void note_close_request();
    // Closes the descriptor (base behaviour of close()).
    int close_descriptor() EXCLUDES(lock_);

    Mutex lock_;  // serialises closing and leaving the handler

private:
    std::atomic<ISocketHandler*> handler_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> close_{false};
    std::atomic<bool> connected_{false};
    std::atomic<int64_t> close_request_ms_{0};
    std::atomic<int64_t> timer_start_ms_{0};
    std::atomic<int64_t> timer_timeout_ms_{0};
    std::atomic<bool> eos_{false};
    std::atomic<bool> connect_pending_{false};
    const uint32_t uid_;
};

}  // namespace ZeltCloud
