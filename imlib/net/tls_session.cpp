/*
 * Runs the client side of one TLS connection in memory. create() builds an SSL object over two
 * memory BIOs and binds it to the host. The caller passes received ciphertext to feed(), calls
 * handshake() until it returns kDone, then exchanges data with read() and write(), and sends
 * whatever take_output() drains. Every public call takes mutex_, so ssl_, done_ and failure_ are
 * touched by one thread at a time. note_failure() records each failure in failure_, and failure()
 * returns a copy.
 */
#include "imlib/net/tls_session.h"

#include <arpa/inet.h>

#include <climits>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace ZeltCloud {

namespace {

// True when host parses as an IPv4 or IPv6 literal; the 16-byte buffer fits either form and its
// contents are thrown away.
bool is_ip_literal(const std::string& host) {
    uint8_t address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Returns the text of the oldest queued OpenSSL error and empties the thread's error queue, so a
// later call doesn't pick up stale entries. Returns an empty string when nothing was queued.
std::string take_error_text() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return std::string();
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

}  // namespace

std::unique_ptr<TlsSession> TlsSession::create(std::shared_ptr<TlsContext> context, const std::string& host,
                                               std::string* error) {
    // A null context skips SSL_new, so the error branch can tell the two causes apart.
    SSL* ssl = context ? SSL_new(context->native()) : nullptr;
    if (!ssl) {
        if (error) *error = context ? take_error_text() : "no TLS context";
        return nullptr;
    }
    // From here the session owns the SSL object, so every later early return frees it through the
    // destructor.
    std::unique_ptr<TlsSession> session(new TlsSession(std::move(context), ssl));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // Neither BIO has been handed to ssl yet, so both are freed here; BIO_free takes the null of
    // whichever one failed.
    if (!in || !out) {
        BIO_free(in);
        BIO_free(out);
        if (error) *error = take_error_text();
        return nullptr;
    }
    // A memory BIO with nothing in it asks for a retry instead of reporting
    // the end of the stream.
    BIO_set_mem_eof_return(in, -1);
    // ssl takes ownership of both BIOs: in is the read side that feed() fills, out is the write
    // side that take_output() drains.
    SSL_set_bio(ssl, in, out);
    // Client role, so the first handshake() call produces the client hello.
    SSL_set_connect_state(ssl);
    bool named = true;
    // For an IP literal the certificate is checked against its IP entries and no server name is
    // sent, since the SNI extension carries only host names.
    if (is_ip_literal(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        // The name goes in the hello (servers with several certificates
        // choose by it) and must match the certificate.
        named = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    }
    // On any failure here the returned null drops the unique_ptr, which frees the SSL object and
    // its BIOs.
    if (!named) {
        if (error) *error = "host name not usable: " + host;
        return nullptr;
    }
    return session;
}

TlsSession::TlsSession(std::shared_ptr<TlsContext> context, SSL* ssl) : context_(std::move(context)), ssl_(ssl) {}

TlsSession::~TlsSession() { SSL_free(ssl_); }

// Sets certificate when the argument asks for it or when the verify result shows a rejected chain.
// A rejected chain takes its reason from the verify result and discards the queued OpenSSL errors.
// Anything else uses the queued error text, or "stream ended" when the queue is empty.
void TlsSession::note_failure(bool certificate) {
    failure_.verify_result = SSL_get_verify_result(ssl_);
    failure_.certificate = certificate || failure_.verify_result != X509_V_OK;
    if (failure_.certificate && failure_.verify_result != X509_V_OK) {
        failure_.reason = X509_verify_cert_error_string(failure_.verify_result);
        ERR_clear_error();
    } else {
        failure_.reason = take_error_text();
        if (failure_.reason.empty()) failure_.reason = "stream ended";
    }
}

TlsStep TlsSession::handshake() {
    MutexLock lock(mutex_);
    if (done_) return TlsStep::kDone;
    // Calls after completion return kDone without touching OpenSSL again.
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) {
        done_ = true;
        return TlsStep::kDone;
    }
    const int e = SSL_get_error(ssl_, r);
    // Both mean the handshake continues once take_output() has been sent and more server bytes
    // have been fed.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return TlsStep::kPending;
    note_failure(false);
    return TlsStep::kFailed;
}

bool TlsSession::handshake_done() const {
    MutexLock lock(mutex_);
    return done_;
}

void TlsSession::feed(const uint8_t* bytes, size_t length) {
    MutexLock lock(mutex_);
    while (length > 0) {
        // BIO_write takes an int length, so a buffer longer than INT_MAX goes in slices.
        const int chunk = length > size_t(INT_MAX) ? INT_MAX : int(length);
        const int n = BIO_write(SSL_get_rbio(ssl_), bytes, chunk);
        // A refused write stops here, and the remaining bytes are not queued.
        if (n <= 0) return;
        bytes += n;
        length -= size_t(n);
    }
}

TlsRead TlsSession::read(uint8_t* out, size_t room, size_t* length) {
    MutexLock lock(mutex_);
    *length = 0;
    size_t n = 0;
    // Decrypts from bytes given earlier to feed(); this may also queue output of its own for
    // take_output().
    const int r = SSL_read_ex(ssl_, out, room, &n);
    if (r == 1) {
        *length = n;
        return TlsRead::kData;
    }
    switch (SSL_get_error(ssl_, r)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return TlsRead::kNeedMore;
        // The server's close alert arrived, a clean end kept apart from kFailed.
        case SSL_ERROR_ZERO_RETURN:
            return TlsRead::kClosed;
        default:
            note_failure(false);
            return TlsRead::kFailed;
    }
}

bool TlsSession::write(const uint8_t* bytes, size_t length) {
    MutexLock lock(mutex_);
    // Plaintext is refused before the handshake completes, and no failure is recorded in that
    // case.
    if (!done_) return false;
    if (length == 0) return true;
    // A memory BIO takes every record, so a write never stops half way.
    size_t written = 0;
    if (SSL_write_ex(ssl_, bytes, length, &written) == 1 && written == length) return true;
    note_failure(false);
    return false;
}

void TlsSession::close_notify() {
    MutexLock lock(mutex_);
    // Only a completed session gets the alert. The return value is ignored, and the alert leaves
    // through take_output().
    if (done_) (void)SSL_shutdown(ssl_);
    // Clears whatever SSL_shutdown queued, so it cannot show up in a later take_error_text().
    ERR_clear_error();
}

void TlsSession::take_output(std::vector<uint8_t>* out) {
    MutexLock lock(mutex_);
    BIO* bio = SSL_get_wbio(ssl_);
    // Appends exactly what is pending: with 10 bytes already in out and 5 pending, out grows to
    // 15, then shrinks by any shortfall from BIO_read.
    const size_t pending = BIO_ctrl_pending(bio);
    if (pending == 0) return;
    const size_t start = out->size();
    out->resize(start + pending);
    const int n = BIO_read(bio, out->data() + start, int(pending));
    out->resize(start + (n > 0 ? size_t(n) : 0));
}

TlsFailure TlsSession::failure() const {
    MutexLock lock(mutex_);
    return failure_;
}

}  // namespace ZeltCloud
