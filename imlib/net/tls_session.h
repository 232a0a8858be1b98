// TlsSession: the client end of one TLS connection, kept apart from the
// socket: the socket feeds it the bytes it receives and writes out the bytes
// it produces, so the socket's own non-blocking reads, send queue and
// flow control stay as they are. The server's certificate is checked for the
// host name the socket connected to. Every call takes the session's own lock,
// so the loop thread may read while another thread encrypts a send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imlib/base/thread_annotations.h"
#include "imlib/net/tls_context.h"

typedef struct ssl_st SSL;

namespace ZeltCloud {

enum class TlsStep {
    kDone,      // handshake complete
    kPending,   // waiting for the server's bytes
    kFailed,    // see failure()
};

enum class TlsRead {
    kData,      // `*length` plaintext bytes were written
    kNeedMore,  // nothing decrypted until more bytes arrive
    kClosed,    // the server ended the TLS stream
    kFailed,    // the stream is broken (see failure())
};

struct TlsFailure {
    bool certificate = false;  // the server's certificate was not accepted
    long verify_result = 0;    // certificate check result (0: accepted)
    std::string reason;
};

class TlsSession {
public:
    // Null (with `error`) when the session cannot be set up for `host`.
    static std::unique_ptr<TlsSession> create(std::shared_ptr<TlsContext> context, const std::string& host,
                                              std::string* error);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Advances the handshake (the first call produces the client's hello).
    TlsStep handshake();
    bool handshake_done() const;
    // Bytes received from the server.
    void feed(const uint8_t* bytes, size_t length);
    // Decrypts up to `room` bytes into `out`.
    TlsRead read(uint8_t* out, size_t room, size_t* length);
    // Encrypts a whole buffer; false when the stream is broken.
    bool write(const uint8_t* bytes, size_t length);
    // Queues the close alert.
    void close_notify();
    // Appends every byte produced for the server so far to `out`.
    void take_output(std::vector<uint8_t>* out);
    TlsFailure failure() const;

private:
    explicit TlsSession(std::shared_ptr<TlsContext> context, SSL* ssl);
    void note_failure(bool certificate) REQUIRES(mutex_);

    mutable Mutex mutex_;
    const std::shared_ptr<TlsContext> context_;  // outlives the SSL object
    SSL* const ssl_;
    bool done_ GUARDED_BY(mutex_) = false;
    TlsFailure failure_ GUARDED_BY(mutex_);
};

}  // namespace ZeltCloud
