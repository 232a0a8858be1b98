#include "imlib/net/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/net/socket_errors.h"

namespace ZeltCloud {

namespace {

// Serialises every frame sent by the process and guards the send queues.
std::mutex g_send_mutex;

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

TcpSocket::TcpSocket(ISocketHandler* handler, int64_t connect_timeout_ms)
    : ZCSocket(handler), connect_timeout_ms_(connect_timeout_ms) {}

TcpSocket::~TcpSocket() {
    if (ISocketHandler* h = handler()) h->remove(this);
    if (fd() != -1) close();
    detach_handler();
}

void TcpSocket::note_done_time() { done_ms_.store(clock().tick_ms()); }

void TcpSocket::stop_connecting() {
    connecting_.store(false);
    disarm_timer();
}

bool TcpSocket::is_usable() const { return ZCSocket::is_usable() && !connecting_.load(); }

size_t TcpSocket::queued_bytes() const {
    std::lock_guard<std::mutex> lock(g_send_mutex);
    return queue_.total();
}

size_t TcpSocket::queued_blocks() const {
    std::lock_guard<std::mutex> lock(g_send_mutex);
    return queue_.block_count();
}

void TcpSocket::set_socket_options() {
    int on = 1;
    if (setsockopt(fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1("P-more-C;;;SO_REUSEADDR;;;%d;;;%s", e.code, e.text.c_str());
    }
    if (setsockopt(fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1("P-more-C;;;SO_KEEPALIVE;;;%d;;;%s", e.code, e.text.c_str());
    }
    // The link writes small frames back to back (an acknowledgement followed by the next
    // request); with Nagle's algorithm the second waits for the peer's delayed ACK, about 40 ms.
    if (setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1("P-more-C;;;TCP_NODELAY;;;%d;;;%s", e.code, e.text.c_str());
    }
}

int TcpSocket::connect(const std::string& host, uint16_t port) {
    zc_log1("P-reason-C;;;tcp_connect;;;%s:%u", host.c_str(), unsigned(port));
    host_ = host;
    port_ = port;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        zc_log1("P-code-C;;;tcp_connect;;;gethostbyname error");
        set_state(kTcpClosed);
        return -1;
    }
    sockaddr_in addr = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    addr.sin_port = htons(port);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    zc_log1("P-reason-C;;;tcp_connect;;;%s:%u", ip, unsigned(port));
    if (connecting_.load()) stop_connecting();

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        SocketErrorInfo e = last_socket_error();
        zc_log1("P-more-C;;;sock_create;;;%d;;;%s", e.code, e.text.c_str());
        set_close_and_delete();
        zc_log1("P-code-C;;;tcp_connect;;;create socket:%d", e.code);
        set_last_error(e.code);
        set_state(kTcpClosed);
        return -1;
    }
    set_fd(fd);
    set_socket_options();
    if (!set_nonblocking(fd)) {
        SocketErrorInfo e = last_socket_error();
        set_last_error(e.code);
        set_state(kTcpClosed);
        ::close(fd);
        set_fd(-1);
        zc_log1("P-code-C;;;tcp_connect;;;set nonblock:%d", e.code);
        return -1;
    }

    connect_start_ms_.store(clock().tick_ms());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        SocketErrorInfo e = last_socket_error();
        if (e.code == kSockWouldBlock) {
            set_state(kTcpConnecting);
            connecting_.store(true);
            arm_timer(connect_timeout_ms_);
            if (ISocketHandler* h = handler()) h->set_timers_armed(true);
            return fd;
        }
        zc_log1("P-more-C;;;tcp_connect;;;%d;;;%s", e.code, e.text.c_str());
        note_done_time();
        set_last_error(e.code);
        set_state(kTcpClosed);
        ::close(fd);
        set_fd(-1);
        return -1;
    }
    // Completed at once: connected now; the handler delivers on_connected.
    note_done_time();
    set_state(kTcpConnected);
    set_connect_pending(true);
    if (ISocketHandler* h = handler()) h->set_connect_pending_seen(true);
    return fd;
}

void TcpSocket::on_writable() {
    if (!connecting_.load()) {
        int error = 0;
        std::string text;
        {
            std::lock_guard<std::mutex> lock(g_send_mutex);
            long r = queue_.flush([&](const uint8_t* b, size_t n) -> long {
                long s = raw_send(fd(), b, n);
                if (s >= 0) return s;
                SocketErrorInfo e = last_socket_error();
                if (e.code == kSockWouldBlock) return 0;
                error = e.code;
                text = e.text;
                return -1;
            });
            if (r >= 0) update_write_interest();
        }
        if (error) {
            zc_log1("P-more-C;;;sock_send;;;%d;;;%s", error, text.c_str());
            send_failed(error);
        }
        return;
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1("P-more-C;;;SO_ERROR;;;%d;;;%s", e.code, e.text.c_str());
        error = errno;
    }
    ISocketHandler* h = handler();
    if (error != 0) {
        int code = map_socket_error(error);
        zc_log1("P-more-C;;;sock_send;;;%d;;;%s", code, system_error_text(error).c_str());
        if (h) h->clear_fd(fd());
        note_done_time();
        stop_connecting();
        set_last_error(code);
        set_state(kTcpClosed);
        set_close_and_delete();
        on_connect_failed(code);
        return;
    }
    if (h) h->set(this, true, false);
    note_done_time();
    stop_connecting();
    set_state(kTcpConnected);
    set_connect_pending(true);
    if (h) h->set_connect_pending_seen(true);
}

void TcpSocket::on_readable() {
    // Never more than the receive ring can take: the tail of a frame header
    // may still sit in it, and a byte read without room would be lost.
    const size_t room = std::min(kRecvChunk, ring_.capacity() - ring_.unread());
    if (room == 0) {
        // The parser leaves at most a partial header behind, so a full ring
        // means the stream cannot go on.
        zc_log1("P-reason-C;;;sock_recv;;;receive buffer full");
        end_stream();
        on_disconnected(kSockConnReset);
        return;
    }
    long n = ::recv(fd(), scratch_, room, 0);
    if (n < 0) {
        SocketErrorInfo e = last_socket_error();
        if (e.code == kSockWouldBlock) return;
        zc_log1("P-more-C;;;sock_recv;;;%d;;;%s", e.code, e.text.c_str());
        set_last_error(e.code);
        end_stream();
        on_disconnected(e.code);
        return;
    }
    if (n == 0) {
        end_stream();
        shutdown_.store(true);
        on_disconnected(kSockTimedOut);
        zc_log1("P-reason-C;;;recv_timeout;;;%d", last_error());
        return;
    }
    if (size_t(n) > room) {
        zc_log1("P-reason-C;;;sock_recv;;;abnormal size:%d", int(n));
        return;
    }
    on_raw_data(scratch_, size_t(n));
}

void TcpSocket::end_stream() {
    set_close_and_delete();
    graceful_.store(false);
    set_end_of_stream(true);
}

long TcpSocket::raw_send(int fd, const uint8_t* bytes, size_t length) {
    return ::send(fd, bytes, length, MSG_NOSIGNAL);
}

void TcpSocket::update_write_interest() {
    if (ISocketHandler* h = handler()) h->set(this, true, !queue_.empty());
}

int TcpSocket::send(const uint8_t* bytes, size_t length) {
    if (!is_usable() && !connecting_.load()) {
        if (fd() == -1)
            zc_log1("P-reason-C;;;send;;;socket invalid");
        else if (close_flag())
            zc_log1("P-reason-C;;;send;;;socket closed");
        return -2;
    }
    if (!connected()) {
        zc_log1("P-reason-C;;;send;;;socket not connected");
        return -3;
    }
    int error = 0;
    std::string text;
    bool zero = false;
    {
        std::lock_guard<std::mutex> lock(g_send_mutex);
        if (!queue_.empty()) {
            queue_.append(bytes, length);
            update_write_interest();
            return 0;
        }
        long n = raw_send(fd(), bytes, length);
        if (n < 0) {
            SocketErrorInfo e = last_socket_error();
            if (e.code == kSockWouldBlock) {
                n = 0;
            } else {
                error = e.code;
                text = e.text;
            }
        } else if (n == 0 && length > 0) {
            zero = true;
        }
        if (!error && !zero) {
            if (size_t(n) < length) queue_.append(bytes + n, length - size_t(n));
            update_write_interest();
            return 0;
        }
    }
    if (zero) {
        zc_log1("P-code-C;;;send_timeout;;;%d", kSockTimedOut);
        send_failed(kSockTimedOut);
    } else {
        zc_log1("P-more-C;;;sock_send;;;%d;;;%s", error, text.c_str());
        send_failed(error);
    }
    return -1;
}

void TcpSocket::send_failed(int error) {
    set_last_error(error);
    set_close_and_delete();
    graceful_.store(false);
    set_end_of_stream(true);
    on_disconnected(error);
}

void TcpSocket::on_connect_timeout() {
    zc_log1("P-reason-C;;;tcp_timeout;;;timeout");
    note_done_time();
    set_last_error(kSockTimedOut);
    set_state(kTcpClosed);
    set_close_and_delete();
    on_connect_failed(kSockTimedOut);
    stop_connecting();
}

int TcpSocket::close() {
    int fd = this->fd();
    if (fd != -1) set_nonblocking(fd);
    if (fd != -1 && !end_of_stream() && state() == kTcpConnected && !shutdown_.load()) {
        if (::shutdown(fd, SHUT_WR) != 0) {
            SocketErrorInfo e = last_socket_error();
            zc_log1("P-more-C;;;sock_shutdown;;;%d;;;%s", e.code, e.text.c_str());
        }
    }
    if (done_ms_.load() == 0) note_done_time();
    set_state(kTcpClosed);
    if (fd != -1 && !end_of_stream()) {
        uint8_t drain[1000];
        (void)::recv(fd, drain, sizeof drain, MSG_DONTWAIT);
    }
    return close_descriptor();
}

}  // namespace ZeltCloud
