/*
 * Terminates TLS for loopback clients and relays the plaintext to a loopback backend. start builds
 * the SSL_CTX from the PEM files and has the accept loop run serve for each accepted socket. serve
 * completes the handshake, opens one backend connection and pumps bytes both ways until either
 * side closes or the loop stops. The context is shared by all connections and freed only in the
 * destructor, after stop has joined the threads. The counters are atomic because connection
 * threads update them concurrently.
 */
#include "devserver/tls/tls_terminator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace ZeltDev {

namespace {

SSL_CTX* ctx_of(void* p) { return static_cast<SSL_CTX*>(p); }

int connect_backend(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops because send may write less than asked. MSG_NOSIGNAL keeps a closed backend from raising
// SIGPIPE. Returns false on an error or a zero-byte write.
bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

TlsTerminator::TlsTerminator() = default;

TlsTerminator::~TlsTerminator() {
    stop();
    SSL_CTX_free(ctx_of(ctx_));
}

bool TlsTerminator::start(const std::string& cert_file, const std::string& key_file, uint16_t backend_port,
                          uint16_t port) {
    // OpenSSL writes to the socket with write(): a client that hangs up
    // mid-handshake (as one that refuses the certificate does) would raise
    // SIGPIPE and end the whole process.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return false;
    // Stored before the file checks, so the destructor frees the context even when start returns
    // false.
    ctx_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
        return false;
    backend_port_ = backend_port;
    return loop_.start("127.0.0.1", port, [this](int fd) { serve(fd); });
}

void TlsTerminator::stop() { loop_.stop(); }

uint16_t TlsTerminator::port() const { return loop_.port(); }

void TlsTerminator::serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(ctx_of(ctx_));
    SSL_set_fd(ssl, fd);
    // The handshake runs blocking, bounded by a receive time-out so a silent
    // client cannot hold the thread.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A value of -1 also marks a handshake that succeeded but found no backend; such a connection
    // counts in neither counter.
    int backend = -1;
    if (SSL_accept(ssl) != 1) {
        ++failed_;
    } else {
        backend = connect_backend(backend_port_);
    }
    if (backend >= 0) {
        ++passed_;
        // Clears the handshake time-out so an idle but open session does not end the relay.
        timeval none{0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        char buf[16384];
        bool open = true;
        while (open && !loop_.stopping()) {
            // Bytes OpenSSL already decrypted are not visible to poll.
            if (SSL_pending(ssl) == 0) {
                pollfd fds[3] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}, {loop_.wake_fd(), POLLIN, 0}};
                // A failed poll, such as one interrupted by a signal, is retried.
                if (::poll(fds, 3, -1) < 0) continue;
                // The loop's wake descriptor becomes readable when stopping, which ends the relay.
                if (fds[2].revents) break;
                if (fds[1].revents) {
                    ssize_t n = ::recv(backend, buf, sizeof buf, 0);
                    // Backend bytes are encrypted toward the client; a closed backend or a failed
                    // write ends the session.
                    if (n <= 0 || SSL_write(ssl, buf, int(n)) <= 0) break;
                }
                // Only backend traffic arrived this round, so poll again rather than block in
                // SSL_read.
                if (!fds[0].revents) continue;
            }
            // Reached with either buffered plaintext or readable client data. A result of n <= 0
            // covers close_notify, a dropped client and errors.
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            open = send_all(backend, buf, size_t(n));
        }
        // Sends close_notify before the backend socket closes; the accept loop closes the client
        // fd afterwards.
        SSL_shutdown(ssl);
        ::close(backend);
    }
    SSL_free(ssl);
}

}  // namespace ZeltDev
