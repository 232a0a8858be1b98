/*
 * Holds the state every handler-driven socket shares. The descriptor, flags, timer and
 * close-request time are atomics that any thread can read. lock_ serialises closing the descriptor
 * against the destructor leaving the handler.
 */
#include "imlib/net/zc_socket.h"

#include <unistd.h>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/net/socket_errors.h"

namespace ZeltCloud {

namespace {
// Starts at 0 and is pre-incremented, so the first socket's uid is 1.
std::atomic<uint32_t> g_socket_uid{0};
}

ZCSocket::ZCSocket(ISocketHandler* handler) : handler_(handler), uid_(++g_socket_uid) {}

ZCSocket::~ZCSocket() {
    MutexLock lock(lock_);
    // Handler and descriptor are exchanged out under lock_, so each is released once here. The
    // handler drops the socket and the descriptor's bits before the descriptor is closed.
    ISocketHandler* h = handler_.exchange(nullptr);
    int fd = fd_.exchange(-1);
    if (h) {
        h->remove(this);
        if (fd != -1) h->clear_fd(fd);
    }
    if (fd != -1) ::close(fd);
}

void ZCSocket::detach_handler() { handler_.store(nullptr); }

int ZCSocket::close() { return close_descriptor(); }

int ZCSocket::close_descriptor() {
    int fd = fd_.load();
    // With no descriptor, returns 0 just as a successful close does.
    if (fd == -1) {
        zc_log1(ZC_LOG_REASON("sock_close") "fd invalid");
        return 0;
    }
    MutexLock lock(lock_);
    if (ISocketHandler* h = handler_.load()) h->clear_fd(fd);
    // A failing close is only logged; the descriptor is still marked closed and 0 is returned.
    if (::close(fd) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1(ZC_LOG_MORE("sock_close") "%d;;;%s", e.code, e.text.c_str());
    }
    fd_.store(-1);
    return 0;
}

bool ZCSocket::is_usable() const { return fd_.load() != -1 && !close_.load(); }

// The base socket cannot send and always returns -1.
int ZCSocket::send(const uint8_t*, size_t) { return -1; }

void ZCSocket::arm_timer(int64_t timeout_ms) {
    timer_start_ms_.store(clock().tick_ms());
    timer_timeout_ms_.store(timeout_ms);
}

void ZCSocket::disarm_timer() {
    // Both values at zero is the unarmed state that timer_armed() tests.
    timer_start_ms_.store(0);
    timer_timeout_ms_.store(0);
}

void ZCSocket::note_close_request() {
    close_request_ms_.store(clock().tick_ms());
    if (ISocketHandler* h = handler_.load()) h->request_close_check(true);
}

void ZCSocket::set_close_and_delete() {
    close_.store(true);
    connected_.store(false);
    note_close_request();
}

}  // namespace ZeltCloud
