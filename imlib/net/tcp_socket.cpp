/*
 * Implements the connect, receive and send paths of a non-blocking TCP socket, which the socket
 * handler drives through on_readable, on_writable and on_connect_timeout. connect() resolves the
 * host and starts the connect; on_writable then finishes it, starts TLS, or flushes queued bytes.
 * Received bytes, decrypted first when a TLS session exists, go to on_raw_data in chunks no larger
 * than the receive ring's free room. send() writes to the kernel under the process-wide send lock
 * and queues what the kernel does not take. Write interest is turned on when bytes are queued and
 * off once a successful flush empties the queue.
 */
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

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

TcpSocket::TcpSocket(ISocketHandler* handler, int64_t connect_timeout_ms)
    : ZCSocket(handler), connect_timeout_ms_(connect_timeout_ms) {}

// The handler drops the socket first, then the descriptor is closed, and only then is the handler
// link cut.
TcpSocket::~TcpSocket() {
    if (ISocketHandler* h = handler()) h->remove(this);
    if (fd() != -1) close();
    detach_handler();
}

void TcpSocket::note_done_time() { done_ms_.store(clock().tick_ms()); }

// Used on success, failure and timeout, and by connect() when an earlier attempt is still marked
// as running.
void TcpSocket::stop_connecting() {
    connecting_.store(false);
    disarm_timer();
}

// There is one lock for every TcpSocket, so sends of all sockets in the process are serialised; it
// also guards each socket's queue_ and tls_out_.
Mutex TcpSocket::send_mutex_;

bool TcpSocket::is_usable() const { return ZCSocket::is_usable() && !connecting_.load(); }

size_t TcpSocket::queued_bytes() const {
    MutexLock lock(send_mutex_);
    return queue_.total();
}

size_t TcpSocket::queued_blocks() const {
    MutexLock lock(send_mutex_);
    return queue_.block_count();
}

// A failed option is only logged, and the connect goes on with whichever options took effect.
void TcpSocket::set_socket_options() {
    int on = 1;
    if (setsockopt(fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1(ZC_LOG_MORE("SO_REUSEADDR") "%d;;;%s", e.code, e.text.c_str());
    }
    if (setsockopt(fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1(ZC_LOG_MORE("SO_KEEPALIVE") "%d;;;%s", e.code, e.text.c_str());
    }
    // The link writes small frames back to back (an acknowledgement followed by the next
    // request); with Nagle's algorithm the second waits for the peer's delayed ACK, about 40 ms.
    if (setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1(ZC_LOG_MORE("TCP_NODELAY") "%d;;;%s", e.code, e.text.c_str());
    }
}

int TcpSocket::connect(const std::string& host, uint16_t port) {
    zc_log1(ZC_LOG_REASON("tcp_connect") "%s:%u", host.c_str(), unsigned(port));
    host_ = host;
    port_ = port;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only AF_INET is requested, so the first result can be read as a sockaddr_in. Its port is
    // zero because no service was given, which is why it is set afterwards.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        zc_log1(ZC_LOG_CODE("tcp_connect") "gethostbyname error");
        set_state(kTcpClosed);
        return -1;
    }
    sockaddr_in addr = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    addr.sin_port = htons(port);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    zc_log1(ZC_LOG_REASON("tcp_connect") "%s:%u", ip, unsigned(port));
    // A connect still marked as running has its flag and timer cleared before a new descriptor is
    // made.
    if (connecting_.load()) stop_connecting();

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        SocketErrorInfo e = last_socket_error();
        zc_log1(ZC_LOG_MORE("sock_create") "%d;;;%s", e.code, e.text.c_str());
        set_close_and_delete();
        zc_log1(ZC_LOG_CODE("tcp_connect") "create socket:%d", e.code);
        set_last_error(e.code);
        set_state(kTcpClosed);
        return -1;
    }
    set_fd(fd);
    set_socket_options();
    // The new descriptor is closed and fd reset to -1, so a later close() finds nothing to shut
    // down.
    if (!set_nonblocking(fd)) {
        SocketErrorInfo e = last_socket_error();
        set_last_error(e.code);
        set_state(kTcpClosed);
        ::close(fd);
        set_fd(-1);
        zc_log1(ZC_LOG_CODE("tcp_connect") "set nonblock:%d", e.code);
        return -1;
    }

    connect_start_ms_.store(clock().tick_ms());
    const int made = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    SocketErrorInfo e;
    // errno is read only when ::connect failed; on success e keeps its default.
    if (made != 0) e = last_socket_error();
    // Over TLS even a connect that completed at once waits for writability,
    // where the handshake starts.
    if ((made != 0 && e.code == kSockWouldBlock) || (made == 0 && tls_wanted_)) {
        set_state(kTcpConnecting);
        connecting_.store(true);
        arm_timer(connect_timeout_ms_);
        if (ISocketHandler* h = handler()) h->set_timers_armed(true);
        return fd;
    }
    // Any error other than would-block fails the connect at once, with the time noted and the
    // descriptor closed.
    if (made != 0) {
        zc_log1(ZC_LOG_MORE("tcp_connect") "%d;;;%s", e.code, e.text.c_str());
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
    // Writability means two things. Once connected, or during the TLS handshake, it is room to
    // flush the queue. While still connecting, it is the end of the non-blocking connect, whose
    // result SO_ERROR holds.
    if (!connecting_.load() || handshaking_.load()) {
        int error = 0;
        std::string text;
        {
            MutexLock lock(send_mutex_);
            long r = queue_.flush([&](const uint8_t* b, size_t n) -> long {
                long s = raw_send(fd(), b, n);
                if (s >= 0) return s;
                SocketErrorInfo e = last_socket_error();
                // Would-block maps to 0, so flush stops quietly. A real error is copied out and
                // reported only after the lock is released.
                if (e.code == kSockWouldBlock) return 0;
                error = e.code;
                text = e.text;
                return -1;
            });
            // Interest is recomputed only without an error: writing stays watched while bytes
            // remain queued.
            if (r >= 0) update_write_interest();
        }
        if (error) {
            zc_log1(ZC_LOG_MORE("sock_send") "%d;;;%s", error, text.c_str());
            if (handshaking_.load())
                fail_connect(error);
            else
                send_failed(error);
        }
        return;
    }
    int error = 0;
    socklen_t len = sizeof error;
    // If getsockopt itself fails, the errno it left is taken as the connect error.
    if (getsockopt(fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        SocketErrorInfo e = last_socket_error();
        zc_log1(ZC_LOG_MORE("SO_ERROR") "%d;;;%s", e.code, e.text.c_str());
        error = errno;
    }
    if (error != 0) {
        int code = map_socket_error(error);
        zc_log1(ZC_LOG_MORE("sock_send") "%d;;;%s", code, system_error_text(error).c_str());
        fail_connect(code);
        return;
    }
    if (tls_wanted_) {
        begin_tls();
        return;
    }
    // Plain TCP: the socket now watches for reading only and is marked connected.
    if (ISocketHandler* h = handler()) h->set(this, true, false);
    finish_connect();
}

// Shared by on_writable for plain TCP and by step_tls after a successful handshake. The immediate
// path in connect() does the same steps, but with no timer to stop.
void TcpSocket::finish_connect() {
    note_done_time();
    stop_connecting();
    set_state(kTcpConnected);
    set_connect_pending(true);
    if (ISocketHandler* h = handler()) h->set_connect_pending_seen(true);
}

// clear_fd is called first, while fd() still names the descriptor. handshaking_ is cleared so
// later send errors go to send_failed.
void TcpSocket::fail_connect(int code) {
    if (ISocketHandler* h = handler()) h->clear_fd(fd());
    note_done_time();
    stop_connecting();
    handshaking_.store(false);
    set_last_error(code);
    set_state(kTcpClosed);
    set_close_and_delete();
    on_connect_failed(code);
}

void TcpSocket::begin_tls() {
    if (!tls_context_) {
        zc_log1(ZC_LOG_CODE("tls_verify") "-1;;;trusted certificates not loaded");
        fail_connect(kSockTlsVerifyFailed);
        return;
    }
    std::string error;
    tls_ = TlsSession::create(tls_context_, host_, &error);
    if (!tls_) {
        zc_log1(ZC_LOG_CODE("tls_handshake") "%s", error.c_str());
        fail_connect(kSockTlsHandshakeFailed);
        return;
    }
    // handshaking_ is set before the first step, so a send error in flush_tls_output goes to
    // fail_connect. Reading stays watched for the server's replies.
    handshaking_.store(true);
    if (ISocketHandler* h = handler()) h->set(this, true, false);
    step_tls();
}

void TcpSocket::step_tls() {
    const TlsStep step = tls_->handshake();
    // Output is flushed after every step, even a pending one, since the handshake messages must
    // reach the server before it answers. A failed flush has already ended the connect.
    if (!flush_tls_output() || step == TlsStep::kPending) return;
    if (step == TlsStep::kFailed) {
        const TlsFailure f = tls_->failure();
        if (f.certificate) {
            zc_log1(ZC_LOG_CODE("tls_verify") "%ld;;;%s", f.verify_result, f.reason.c_str());
            fail_connect(kSockTlsVerifyFailed);
        } else {
            zc_log1(ZC_LOG_CODE("tls_handshake") "%s", f.reason.c_str());
            fail_connect(kSockTlsHandshakeFailed);
        }
        return;
    }
    handshaking_.store(false);
    zc_log1(ZC_LOG_REASON("tls_connect") "%s:%u", host_.c_str(), unsigned(port_));
    finish_connect();
}

// Takes all bytes the session produced and sends or queues them under the lock. A kernel that took
// nothing is reported as kSockTimedOut.
bool TcpSocket::flush_tls_output() {
    int error = 0;
    std::string text;
    bool zero = false;
    {
        MutexLock lock(send_mutex_);
        tls_out_.clear();
        tls_->take_output(&tls_out_);
        if (tls_out_.empty() || write_locked(tls_out_.data(), tls_out_.size(), &error, &text, &zero)) return true;
    }
    if (zero) error = kSockTimedOut;
    zc_log1(ZC_LOG_MORE("sock_send") "%d;;;%s", error, text.c_str());
    if (handshaking_.load())
        fail_connect(error);
    else
        send_failed(error);
    return false;
}

void TcpSocket::read_tls() {
    // Up to kRecvChunk ciphertext bytes are read regardless of ring room; the ring limit applies
    // to decrypted bytes in decrypt_tls.
    const long n = ::recv(fd(), scratch_, kRecvChunk, 0);
    if (n < 0) {
        SocketErrorInfo e = last_socket_error();
        if (e.code == kSockWouldBlock) return;
        // Outside the handshake a receive error ends the stream; during the handshake it fails the
        // connect.
        if (!handshaking_.load()) {
            recv_failed(e);
            return;
        }
        zc_log1(ZC_LOG_MORE("sock_recv") "%d;;;%s", e.code, e.text.c_str());
        fail_connect(e.code);
        return;
    }
    if (n == 0) {
        if (handshaking_.load()) {
            zc_log1(ZC_LOG_CODE("tls_handshake") "%s", "connection closed");
            fail_connect(kSockTlsHandshakeFailed);
            return;
        }
        peer_closed();
        return;
    }
    // The ciphertext goes to the session, then to the next handshake step or to decryption,
    // depending on the phase.
    tls_->feed(scratch_, size_t(n));
    if (handshaking_.load()) {
        step_tls();
        return;
    }
    decrypt_tls();
}

void TcpSocket::decrypt_tls() {
    // Everything decrypted is taken now: bytes the session holds would not
    // wake the poll.
    for (;;) {
        const size_t room = receive_room();
        if (room == 0) return;
        size_t got = 0;
        const TlsRead r = tls_->read(scratch_, room, &got);
        // kNeedMore means the session holds no whole record yet, so the loop ends and any session
        // output is flushed.
        if (r == TlsRead::kNeedMore) break;
        if (r == TlsRead::kClosed) {
            peer_closed();
            return;
        }
        if (r == TlsRead::kFailed) {
            zc_log1(ZC_LOG_CODE("tls_recv") "%s", tls_->failure().reason.c_str());
            set_last_error(kSockConnReset);
            end_stream();
            on_disconnected(kSockConnReset);
            return;
        }
        on_raw_data(scratch_, got);
        // Stops once on_raw_data has marked the socket for closing, so nothing more is delivered
        // to it.
        if (close_flag()) return;
    }
    // Reading may have produced an answer of the session's own (a key update).
    flush_tls_output();
}

void TcpSocket::on_readable() {
    if (tls_) {
        read_tls();
        return;
    }
    const size_t room = receive_room();
    if (room == 0) return;
    // recv is bounded by room. With the default ring of 20480 and 18480 bytes unread, room is
    // 2000, so at most 2000 bytes are read.
    long n = ::recv(fd(), scratch_, room, 0);
    if (n < 0) {
        SocketErrorInfo e = last_socket_error();
        if (e.code != kSockWouldBlock) recv_failed(e);
        return;
    }
    if (n == 0) {
        peer_closed();
        return;
    }
    // A count above what was asked for is logged and its bytes are not passed on.
    if (size_t(n) > room) {
        zc_log1(ZC_LOG_REASON("sock_recv") "abnormal size:%d", int(n));
        return;
    }
    on_raw_data(scratch_, size_t(n));
}

size_t TcpSocket::receive_room() {
    // Never more than the receive ring can take: the tail of a frame header
    // may still sit in it, and a byte read without room would be lost.
    const size_t room = std::min(kRecvChunk, ring_.capacity() - ring_.unread());
    if (room == 0) {
        // The parser leaves at most a partial header behind, so a full ring
        // means the stream cannot go on.
        zc_log1(ZC_LOG_REASON("sock_recv") "receive buffer full");
        end_stream();
        on_disconnected(kSockConnReset);
    }
    return room;
}

void TcpSocket::recv_failed(const SocketErrorInfo& e) {
    zc_log1(ZC_LOG_MORE("sock_recv") "%d;;;%s", e.code, e.text.c_str());
    set_last_error(e.code);
    end_stream();
    on_disconnected(e.code);
}

// recv returned 0. shutdown_ and end_of_stream make close() skip its own half-close, and the
// disconnect is reported with kSockTimedOut.
void TcpSocket::peer_closed() {
    end_stream();
    shutdown_.store(true);
    on_disconnected(kSockTimedOut);
    zc_log1(ZC_LOG_REASON("recv_timeout") "%d", last_error());
}

// end_of_stream makes close() skip the half-close and the final drain. graceful_ false records
// that the stream ended abnormally.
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

// A socket that is neither usable nor connecting gets -2. One still connecting passes that check
// but is not connected, so it gets -3.
int TcpSocket::send(const uint8_t* bytes, size_t length) {
    if (!is_usable() && !connecting_.load()) {
        if (fd() == -1)
            zc_log1(ZC_LOG_REASON("send") "socket invalid");
        else if (close_flag())
            zc_log1(ZC_LOG_REASON("send") "socket closed");
        return -2;
    }
    if (!connected()) {
        zc_log1(ZC_LOG_REASON("send") "socket not connected");
        return -3;
    }
    int error = 0;
    std::string text;
    bool zero = false;
    {
        MutexLock lock(send_mutex_);
        // With TLS the plaintext is encrypted first and only the resulting records are written.
        // Doing both under the lock keeps records from concurrent sends from interleaving.
        if (tls_) {
            if (!tls_->write(bytes, length)) {
                error = kSockConnReset;
                text = "tls: " + tls_->failure().reason;
            } else {
                tls_out_.clear();
                tls_->take_output(&tls_out_);
                bytes = tls_out_.data();
                length = tls_out_.size();
            }
        }
        // Only success returns while the lock is held; failures are reported after it is released.
        if (!error && write_locked(bytes, length, &error, &text, &zero)) return 0;
    }
    if (zero) {
        zc_log1(ZC_LOG_CODE("send_timeout") "%d", kSockTimedOut);
        send_failed(kSockTimedOut);
    } else {
        zc_log1(ZC_LOG_MORE("sock_send") "%d;;;%s", error, text.c_str());
        send_failed(error);
    }
    return -1;
}

bool TcpSocket::write_locked(const uint8_t* bytes, size_t length, int* error, std::string* text, bool* zero) {
    // Once anything is queued, new bytes go behind it rather than to the kernel, keeping the
    // stream in order.
    if (!queue_.empty()) {
        queue_.append(bytes, length);
        update_write_interest();
        return true;
    }
    long n = raw_send(fd(), bytes, length);
    if (n < 0) {
        SocketErrorInfo e = last_socket_error();
        if (e.code != kSockWouldBlock) {
            *error = e.code;
            *text = e.text;
            return false;
        }
        // Would-block counts as nothing sent, so all the bytes are queued below.
        n = 0;
    } else if (n == 0 && length > 0) {
        *zero = true;
        return false;
    }
    // All of it went out: the queue stays empty and the socket keeps
    // watching for reading only, as it already does.
    if (size_t(n) == length) return true;
    // If 20480 bytes are offered and the kernel takes 5000, the other 15480 are queued starting at
    // offset 5000, and writing becomes watched.
    queue_.append(bytes + n, length - size_t(n));
    update_write_interest();
    return true;
}

void TcpSocket::send_failed(int error) {
    set_last_error(error);
    set_close_and_delete();
    graceful_.store(false);
    set_end_of_stream(true);
    on_disconnected(error);
}

// A connect not finished within connect_timeout_ms_ fails with kSockTimedOut, and the connect flag
// and timer are cleared.
void TcpSocket::on_connect_timeout() {
    zc_log1(ZC_LOG_REASON("tcp_timeout") "timeout");
    note_done_time();
    set_last_error(kSockTimedOut);
    set_state(kTcpClosed);
    set_close_and_delete();
    on_connect_failed(kSockTimedOut);
    stop_connecting();
}

int TcpSocket::close() {
    int fd = this->fd();
    // The descriptor is made non-blocking so the TLS alert, shutdown and drain below cannot block.
    if (fd != -1) set_nonblocking(fd);
    // A half-close is sent only on a connected stream that has not already ended and that the peer
    // has not shut down.
    if (fd != -1 && !end_of_stream() && state() == kTcpConnected && !shutdown_.load()) {
        // Over TLS the server is told the stream ends on purpose; only when
        // nothing else waits to be sent, so the alert cannot cut a record.
        if (tls_ && tls_->handshake_done()) {
            MutexLock lock(send_mutex_);
            tls_->close_notify();
            tls_out_.clear();
            tls_->take_output(&tls_out_);
            if (queue_.empty() && !tls_out_.empty()) (void)raw_send(fd, tls_out_.data(), tls_out_.size());
        }
        if (::shutdown(fd, SHUT_WR) != 0) {
            SocketErrorInfo e = last_socket_error();
            zc_log1(ZC_LOG_MORE("sock_shutdown") "%d;;;%s", e.code, e.text.c_str());
        }
    }
    // A done time already set by a connect result or failure is kept.
    if (done_ms_.load() == 0) note_done_time();
    set_state(kTcpClosed);
    // One non-blocking recv of up to 1000 bytes discards data that may be waiting before the
    // descriptor is closed.
    if (fd != -1 && !end_of_stream()) {
        uint8_t drain[1000];
        (void)::recv(fd, drain, sizeof drain, MSG_DONTWAIT);
    }
    return close_descriptor();
}

}  // namespace ZeltCloud
