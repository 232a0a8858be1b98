/*
 * Runs one channel's socket loop on poll. Other threads queue sockets with add and change watch
 * bits with set. Each loop_once admits queued sockets into the fd-keyed map, polls the watched fds
 * and delivers readiness. It then handles pending connects, expired timers, closing sockets and
 * queued removals, and finally drops the release list. Delivery and the periodic passes check
 * still_mapped before each callback, because a callback can remove or replace sockets.
 */
#include "imlib/net/socket_handler.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/net/socket_errors.h"
#include "imlib/net/tcp_socket.h"
#include "imlib/net/zc_socket.h"

namespace ZeltCloud {

namespace {

// Watch bits kept per fd in watch_; select turns them into POLLIN, POLLOUT and POLLPRI.
constexpr int kWatchRead = 1;
constexpr int kWatchWrite = 2;
constexpr int kWatchError = 4;

// Keeps a closing connection graceful this long before it is closed hard.
constexpr int64_t kGracefulCloseMs = 5000;

}  // namespace

// Collects every socket still mapped or queued under locks a and b, then detaches each one outside
// the locks. A socket is detached only when it still points at this handler.
SocketHandler::~SocketHandler() {
    std::vector<ZCSocket*> owned;
    {
        MutexLock a(lock_a_);
        MutexLock b(lock_b_);
        for (auto& e : sockets_)
            if (e.second) owned.push_back(e.second);
        for (ZCSocket* s : add_queue_)
            if (s) owned.push_back(s);
        sockets_.clear();
        add_queue_.clear();
    }
    // The sockets outlive us only if their owner destroys them later; they
    // must not call back into a handler that is gone.
    for (ZCSocket* s : owned)
        if (s->handler() == this) s->detach_handler();
}

void SocketHandler::add(ZCSocket* socket) {
    MutexLock b(lock_b_);
    add_queue_.push_back(socket);
}

// Searches the map, then the add queue (under b nested in a, as the lock order asks), then the
// release list. Only the first place where the socket is found is changed.
void SocketHandler::remove(ZCSocket* socket) {
    {
        MutexLock a(lock_a_);
        for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
            if (it->second == socket) {
                clear_fd(it->first);
                sockets_.erase(it);
                // max_fd_ must follow the map: the largest key, or 0 once the map is empty.
                recompute_max_fd();
                return;
            }
        }
        MutexLock b(lock_b_);
        for (auto it = add_queue_.begin(); it != add_queue_.end(); ++it) {
            if (*it == socket || *it == nullptr) {
                add_queue_.erase(it);
                zc_log1(ZC_LOG_REASON("sock_rm") "socket(add) null");
                return;
            }
        }
    }
    MutexLock c(lock_c_);
    auto it = std::find(release_.begin(), release_.end(), socket);
    if (it != release_.end()) {
        release_.erase(it);
        zc_log1(ZC_LOG_REASON("sock_rm") "socket(del) null");
    }
}

bool SocketHandler::is_valid(const ZCSocket* socket) {
    if (!socket) return false;
    MutexLock a(lock_a_);
    for (auto& e : sockets_)
        if (e.second == socket) return true;
    return false;
}

void SocketHandler::set(ZCSocket* socket, bool read, bool write) {
    if (!socket) return;
    int fd = socket->fd();
    if (fd < 0) return;
    MutexLock lock(watch_mutex_);
    // A new fd is refused once 64 fds are watched; an fd already watched may still change its
    // bits.
    if (watch_.find(fd) == watch_.end() && watch_.size() >= kMaxSockets) return;
    // Error watching is always on; for example, read only gives 4|1 = 5, and read with write gives
    // 7.
    watch_[fd] = kWatchError | (read ? kWatchRead : 0) | (write ? kWatchWrite : 0);
}

void SocketHandler::clear_fd(int fd) {
    MutexLock lock(watch_mutex_);
    watch_.erase(fd);
}

int SocketHandler::watch_bits(int fd) {
    MutexLock lock(watch_mutex_);
    auto it = watch_.find(fd);
    return it == watch_.end() ? 0 : it->second;
}

void SocketHandler::request_close_check(bool flag) {
    MutexLock e(lock_e_);
    close_check_ = flag;
}

size_t SocketHandler::socket_count() {
    MutexLock a(lock_a_);
    return sockets_.size();
}

size_t SocketHandler::add_queue_size() {
    MutexLock b(lock_b_);
    return add_queue_.size();
}

int SocketHandler::max_fd() {
    MutexLock a(lock_a_);
    return max_fd_;
}

void SocketHandler::recompute_max_fd() {
    // std::map is ordered by key, so the last key is the largest fd.
    max_fd_ = sockets_.empty() ? 0 : sockets_.rbegin()->first;
}

// The socket is told first. The unmapping waits for run_deletes and matches by uid, not by
// pointer.
void SocketHandler::queue_delete(ZCSocket* socket) {
    socket->on_deletion_queued();
    MutexLock d(lock_d_);
    delete_uids_.insert(socket->uid());
}

// Moves queued sockets into the map until it holds 64; the rest wait in the queue for later loops.
// Rejected sockets go to the release list, which is cleared at the end of loop_once. Deletes and
// closes run after the locks are released, since they call into the sockets.
void SocketHandler::admit_queued() {
    std::vector<ZCSocket*> to_delete;
    std::vector<ZCSocket*> to_close;
    {
        MutexLock a(lock_a_);
        MutexLock b(lock_b_);
        while (!add_queue_.empty()) {
            if (sockets_.size() >= kMaxSockets) {
                zc_log1(ZC_LOG_REASON("sock_connect") "select:%u,socket limitation", unsigned(sockets_.size()));
                break;
            }
            ZCSocket* s = add_queue_.front();
            add_queue_.pop_front();
            if (!s) {
                zc_log1(ZC_LOG_REASON("sock_connect") "socket null");
                MutexLock c(lock_c_);
                release_.push_back(s);
                continue;
            }
            int fd = s->fd();
            if (fd == -1) {
                zc_log1(ZC_LOG_REASON("sock_connect") "Invalid socket");
                MutexLock c(lock_c_);
                release_.push_back(s);
                continue;
            }
            // When the fd is already mapped, the higher uid wins. For example, with uid 7 mapped
            // and uid 9 queued, 7 is queued for deletion and 9 takes the fd; a queued uid 5 would
            // be released instead.
            auto it = sockets_.find(fd);
            if (it != sockets_.end()) {
                ZCSocket* old = it->second;
                if (old && old->uid() < s->uid()) {
                    zc_log1(ZC_LOG_REASON("sock_connect")
                            "Add:%d,replace socket already in controlled queue (newer uid)",
                            fd);
                    to_delete.push_back(old);
                } else if (old && old->uid() == s->uid()) {
                    zc_log1(ZC_LOG_REASON("sock_connect")
                            "Add:%d,add socket already in controlled queue (same uid)", fd);
                    // A different object with the same uid is released; the very same object is
                    // simply not added twice.
                    if (old != s) {
                        MutexLock c(lock_c_);
                        release_.push_back(s);
                    }
                    continue;
                } else {
                    zc_log1(ZC_LOG_REASON("sock_connect")
                            "Add:%d,add socket already in controlled queue (older uid)", fd);
                    MutexLock c(lock_c_);
                    release_.push_back(s);
                    continue;
                }
            }
            // A socket already marked for closing is still mapped, so the close and the deletion
            // that follow find it.
            if (s->close_flag()) {
                zc_log1(ZC_LOG_REASON("sock_connect") "Add:%d,added socket with SetCloseAndDelete() true", fd);
                sockets_[fd] = s;
                to_delete.push_back(s);
                to_close.push_back(s);
                continue;
            }
            // These flags let run_connect_pending and run_timers skip their scans when no socket
            // needs them.
            if (s->connect_pending()) connect_pending_seen_.store(true);
            if (s->timer_armed()) timers_armed_.store(true);
            // A TCP socket still connecting is watched only for writability, which signals that
            // the connect has finished. Otherwise it is watched for reading, and for writing only
            // while bytes are queued.
            if (auto* t = dynamic_cast<TcpSocket*>(s)) {
                if (t->connecting())
                    set(s, false, true);
                else
                    set(s, true, t->queued_bytes() > 0);
            } else {
                set(s, true, false);
            }
            sockets_[fd] = s;
            // max_fd_ only grows here; run_deletes and remove recompute it.
            if (fd > max_fd_) max_fd_ = fd;
        }
    }
    for (ZCSocket* s : to_delete) queue_delete(s);
    for (ZCSocket* s : to_close) s->close();
}

// Builds the pollfd list from the watch bits and polls. It records each fd that has events in
// last_ready_, with the socket mapped to it at that moment or null.
int SocketHandler::select(long seconds, long microseconds) {
    std::vector<pollfd>& fds = poll_fds_;  // kept: no allocation per iteration
    fds.clear();
    {
        MutexLock lock(watch_mutex_);
        fds.reserve(watch_.size());
        for (auto& w : watch_) {
            short ev = 0;
            if (w.second & kWatchRead) ev |= POLLIN;
            if (w.second & kWatchWrite) ev |= POLLOUT;
            if (w.second & kWatchError) ev |= POLLPRI;
            fds.push_back(pollfd{w.first, ev, 0});
        }
    }
    // The timeout is truncated to whole ms: 2 s and 1500 µs give 2001 ms. A negative total polls
    // without waiting.
    long long ms = (long long)seconds * 1000 + microseconds / 1000;
    if (ms < 0) ms = 0;
    last_ready_.clear();
    int n = ::poll(fds.data(), nfds_t(fds.size()), int(ms));
    if (n < 0) {
        int e = errno;
        // An interrupted poll counts as nothing ready, not as a failure.
        if (e == EINTR) return 0;
        // A poll error is logged only when fds were being watched.
        if (!fds.empty()) zc_log1(ZC_LOG_CODE("select") "%lu", (unsigned long)map_socket_error(e));
        return n;
    }
    if (n == 0) return 0;
    MutexLock a(lock_a_);
    for (const pollfd& p : fds) {
        if (!p.revents) continue;
        auto it = sockets_.find(p.fd);
        last_ready_.push_back(Ready{p.fd, it == sockets_.end() ? nullptr : it->second, p.events, p.revents});
    }
    return n;
}

bool SocketHandler::still_mapped(int fd, ZCSocket* socket) {
    MutexLock a(lock_a_);
    auto it = sockets_.find(fd);
    return it != sockets_.end() && it->second == socket;
}

std::vector<std::pair<int, ZCSocket*>> SocketHandler::snapshot() {
    MutexLock a(lock_a_);
    return std::vector<std::pair<int, ZCSocket*>>(sockets_.begin(), sockets_.end());
}

// Each callback can change the map, so every entry is checked against the map before use.
void SocketHandler::deliver(const std::vector<Ready>& ready) {
    for (const Ready& r : ready) {
        if (!r.socket) {
            // A watched descriptor with no socket behind it: stop watching it
            // so that it cannot wake every poll.
            if (r.revents & POLLNVAL)
                zc_log1(ZC_LOG_CODE("rebuild_fdset") "%d", r.fd);
            else
                zc_log1(ZC_LOG_REASON("select") "socket null");
            clear_fd(r.fd);
            continue;
        }
        // Skips an fd whose socket was removed or replaced by an earlier callback in this pass.
        if (!still_mapped(r.fd, r.socket)) continue;
        ZCSocket* s = r.socket;
        if (r.revents & POLLNVAL) {
            // The descriptor is no longer a socket: stop watching it.
            zc_log1(ZC_LOG_CODE("rebuild_fdset") "%d", r.fd);
            clear_fd(r.fd);
            queue_delete(s);
            continue;
        }
        const short kFail = POLLERR | POLLHUP;
        // Error and hang-up count as readable or writable, but only for directions that were
        // watched, so the read or write callback itself meets the failure.
        bool readable = (r.events & POLLIN) && (r.revents & (POLLIN | kFail));
        bool writable = (r.events & POLLOUT) && (r.revents & (POLLOUT | kFail));
        if (readable) s->on_readable();
        // No write callback follows a read that marked the socket for closing.
        if (writable && !(readable && s->close_flag())) s->on_writable();
        // An exception is reported for priority data, or for an error when neither direction was
        // watched, since then no read or write callback would see it.
        if ((r.revents & POLLPRI) || ((r.revents & POLLERR) && !(r.events & (POLLIN | POLLOUT)))) {
            auto* t = dynamic_cast<TcpSocket*>(s);
            s->on_exception(t ? t->last_error() : 0);
        }
    }
}

// Completes each flagged connect in a set order: mark connected, flush queued bytes, call
// on_connected, and clear the pending flag last.
void SocketHandler::run_connect_pending() {
    // exchange clears the flag before the scan, so a socket flagged during the scan sets it again
    // for the next loop.
    if (!connect_pending_seen_.exchange(false)) return;
    for (auto& e : snapshot()) {
        ZCSocket* s = e.second;
        if (!s || !s->connect_pending() || !still_mapped(e.first, s)) continue;
        s->set_connected(true);
        auto* t = dynamic_cast<TcpSocket*>(s);
        if (t && t->queued_bytes() > 0) t->on_writable();
        s->on_connected();
        s->set_connect_pending(false);
    }
}

// Fires each armed timer whose age exceeds its timeout. A connecting TCP socket gets a connect
// timeout; any other socket gets a timer expiry. The timer is disarmed before the callback, so the
// callback may re-arm it.
void SocketHandler::run_timers() {
    if (!timers_armed_.exchange(false)) return;
    bool any = false;
    for (auto& e : snapshot()) {
        ZCSocket* s = e.second;
        if (!s || !s->timer_armed() || !still_mapped(e.first, s)) continue;
        // The test is strictly greater: a 1000 ms timer started at tick 5000 fires from tick 6001
        // on, not at 6000.
        if (clock().tick_ms() - s->timer_start_ms() > s->timer_timeout_ms()) {
            s->disarm_timer();
            auto* t = dynamic_cast<TcpSocket*>(s);
            if (t && t->connecting())
                t->on_connect_timeout();
            else
                s->on_timer_expired();
        }
        if (s->timer_armed()) any = true;
    }
    // The flag is set again while any timer stays armed, so the next loop scans again.
    if (any) timers_armed_.store(true);
}

// Runs only when requested. A socket at end of stream is queued for deletion first. A connected,
// graceful TCP socket has 5000 ms from its close request to send its queued bytes, shut down
// writing and then close on a later pass. Past that, or without grace, a set close flag closes the
// socket at once.
void SocketHandler::run_close_check() {
    {
        MutexLock e(lock_e_);
        if (!close_check_) return;
        close_check_ = false;
    }
    bool again = false;
    for (auto& e : snapshot()) {
        ZCSocket* s = e.second;
        if (!s || !still_mapped(e.first, s)) continue;
        auto* t = dynamic_cast<TcpSocket*>(s);
        if (s->end_of_stream()) {
            queue_delete(s);
        } else if (t && t->connected() && t->graceful() && t->close_request_ms() != 0 &&
                   clock().tick_ms() - t->close_request_ms() < kGracefulCloseMs) {
            if (t->queued_bytes() > 0) {
                zc_log2(ZC_LOG_REASON("check_close") "closing:%u,sending data before closing",
                        unsigned(t->queued_bytes()));
            } else if (t->shutdown_flag()) {
                // The write side was shut down on an earlier pass, so the socket is now closed and
                // unmapped.
                clear_fd(e.first);
                t->close();
                queue_delete(s);
            } else {
                // First graceful step: the write side is shut down and the flag is set. A failure
                // is only logged.
                if (::shutdown(e.first, SHUT_WR) != 0) {
                    SocketErrorInfo err = last_socket_error();
                    zc_log1(ZC_LOG_MORE("check_close") "%d;;;%s", err.code, err.text.c_str());
                }
                t->set_shutdown_flag(true);
            }
        } else if (s->close_flag()) {
            clear_fd(e.first);
            s->close();
            queue_delete(s);
        }
        // Each mapped socket keeps the check requested, so it runs on every loop while the map is
        // not empty.
        again = true;
    }
    if (again) request_close_check(true);
}

// Takes the queued uids under lock d alone, then unmaps each socket with one of those uids under
// lock a. queue_delete therefore needs only lock d.
void SocketHandler::run_deletes() {
    std::set<uint32_t> uids;
    {
        MutexLock d(lock_d_);
        uids.swap(delete_uids_);
    }
    if (uids.empty()) return;
    MutexLock a(lock_a_);
    for (auto it = sockets_.begin(); it != sockets_.end();) {
        if (it->second && uids.count(it->second->uid())) {
            clear_fd(it->first);
            it = sockets_.erase(it);
        } else {
            ++it;
        }
    }
    recompute_max_fd();
}

// The order matters. Admitted sockets are polled in the same call, and deletions queued by any
// earlier step are applied before returning. The release list is cleared last.
int SocketHandler::loop_once(long seconds, long microseconds) {
    admit_queued();
    int n = select(seconds, microseconds);
    if (n > 0) deliver(last_ready_);
    run_connect_pending();
    run_timers();
    run_close_check();
    run_deletes();
    MutexLock c(lock_c_);
    release_.clear();
    return n;
}

}  // namespace ZeltCloud
