#include "imlib/net/tls_context.h"

#include <cstdlib>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace ZeltCloud {

namespace {

std::string openssl_error_text() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::create(const std::string& ca_file, std::string* error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        if (error) *error = openssl_error_text();
        return nullptr;
    }
    std::shared_ptr<TlsContext> context(new TlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    std::string file = ca_file;
    if (file.empty()) {
        const char* named = std::getenv(kTlsCaFileVariable);
        if (named) file = named;
    }
    const bool loaded = file.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                     : SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) == 1;
    if (!loaded) {
        if (error) *error = (file.empty() ? std::string("system store") : file) + ": " + openssl_error_text();
        return nullptr;
    }
    return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

}  // namespace ZeltCloud
