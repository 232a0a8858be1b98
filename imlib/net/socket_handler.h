// SocketHandler: the poll loop of one channel. It owns the map of live
// sockets (at most 64, keyed by fd), admits queued sockets, delivers
// readiness callbacks, connect completions and connect timeouts, closes
// sockets marked for closing and drops them from the map. It never frees a
// socket; the socket's owner does.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "imlib/base/thread_annotations.h"
#include "imlib/net/isocket_handler.h"

namespace ZeltCloud {

class SocketHandler : public ISocketHandler {
public:
    static constexpr size_t kMaxSockets = 64;

    SocketHandler() = default;
    ~SocketHandler() override;
    SocketHandler(const SocketHandler&) = delete;
    SocketHandler& operator=(const SocketHandler&) = delete;

    void add(ZCSocket* socket) override;
    void remove(ZCSocket* socket) override;
    int select(long seconds, long microseconds) override;
    void set(ZCSocket* socket, bool read, bool write) override;
    int loop_once(long seconds, long microseconds) override;
    bool is_valid(const ZCSocket* socket) override;
    size_t max_sockets() const override { return kMaxSockets; }
    void set_connect_pending_seen(bool flag) override { connect_pending_seen_.store(flag); }
    void set_timers_armed(bool flag) override { timers_armed_.store(flag); }
    void request_close_check(bool flag) override;
    void clear_fd(int fd) override;

    // Introspection for callers and tests.
    size_t socket_count();
    size_t add_queue_size();
    // Watch bits of an fd: 1 read, 2 write, 4 errors; 0 when not watched.
    int watch_bits(int fd);
    int max_fd();

private:
    struct Ready {
        int fd;
        ZCSocket* socket;
        short events;
        short revents;
    };

    void admit_queued();
    // Queues a socket for removal from the map (calls on_deletion_queued).
    void queue_delete(ZCSocket* socket);
    std::vector<std::pair<int, ZCSocket*>> snapshot();
    bool still_mapped(int fd, ZCSocket* socket);
    void deliver(const std::vector<Ready>& ready);
    void run_connect_pending();
    void run_timers();
    void run_close_check();
    void run_deletes();
    void recompute_max_fd() REQUIRES(lock_a_);

    // Taken in the order a, b, c; the watch lock may be taken under a.
    Mutex lock_a_;
    std::map<int, ZCSocket*> sockets_ GUARDED_BY(lock_a_);
    int max_fd_ GUARDED_BY(lock_a_) = 0;
    Mutex lock_b_;
    std::deque<ZCSocket*> add_queue_ GUARDED_BY(lock_b_);
    Mutex lock_c_;
    std::vector<ZCSocket*> release_ GUARDED_BY(lock_c_);
    Mutex lock_d_;
    std::set<uint32_t> delete_uids_ GUARDED_BY(lock_d_);
    Mutex lock_e_;
    bool close_check_ GUARDED_BY(lock_e_) = false;

    // Watch bits per fd (the read, write and error sets).
    Mutex watch_mutex_;
    std::map<int, int> watch_ GUARDED_BY(watch_mutex_);

    std::atomic<bool> connect_pending_seen_{false};
    std::atomic<bool> timers_armed_{false};
    std::vector<Ready> last_ready_;  // the loop thread's only
    std::vector<pollfd> poll_fds_;  // the loop thread's only
};

}  // namespace ZeltCloud
