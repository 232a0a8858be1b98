// TlsContext: the client-side TLS settings the sockets share: TLS 1.2 or
// later, the server's chain verified against the system's certificate store
// or against the CA certificates (PEM) of one file. The process keeps one per
// CA file (shared()), so a reconnect does not load the certificates again.
#pragma once

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace ZeltCloud {

// The environment variable that names a CA file for private deployments;
// the updater and the launcher honour the same one.
constexpr const char* kTlsCaFileVariable = "ZELT_CA_FILE";

class TlsContext {
public:
    // `ca_file` non-empty: trust only the certificates of that file; empty:
    // the file named by ZELT_CA_FILE when set, else the system's store. Null
    // (with `error`) when the context or the trusted certificates cannot be
    // loaded.
    static std::shared_ptr<TlsContext> create(const std::string& ca_file, std::string* error);
    // As create(), but the context of a CA file (or of the system's store) is
    // made once and kept for the process; it is made again when the file has
    // changed since (another size, time or file). A failure is not kept.
    // Any thread.
    static std::shared_ptr<TlsContext> shared(const std::string& ca_file, std::string* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* native() const { return ctx_; }

private:
    explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
    SSL_CTX* const ctx_;
};

}  // namespace ZeltCloud
