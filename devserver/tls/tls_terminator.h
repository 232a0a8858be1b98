// A TLS front for the development servers: listens on the loopback interface,
// completes TLS with a certificate and key from PEM files, and passes the
// decrypted bytes both ways to a plain server on another loopback port, as a
// TLS-terminating proxy does in a deployment.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "devserver/accept/accept_loop.h"

namespace ZeltDev {

class TlsTerminator {
public:
    TlsTerminator();
    ~TlsTerminator();
    TlsTerminator(const TlsTerminator&) = delete;
    TlsTerminator& operator=(const TlsTerminator&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port) in front of the plain
    // server at 127.0.0.1:`backend_port`. False when the files do not load or
    // the port cannot be bound.
    bool start(const std::string& cert_file, const std::string& key_file, uint16_t backend_port,
               uint16_t port = 0);
    // Stops listening, ends every connection and joins the threads.
    void stop();
    uint16_t port() const;

    // Connections whose TLS handshake failed (the client refused us, or spoke
    // no TLS) and connections passed through, so far.
    int failed_handshakes() const { return failed_.load(); }
    int passed_connections() const { return passed_.load(); }

private:
    // One connection, on its own thread; the accept loop closes `fd` after.
    void serve(int fd);

    void* ctx_ = nullptr;  // SSL_CTX
    uint16_t backend_port_ = 0;
    std::atomic<int> failed_{0};
    std::atomic<int> passed_{0};
    AcceptLoop loop_;  // last: its threads are joined before the rest goes
};

}  // namespace ZeltDev
