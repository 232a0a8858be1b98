#include "imlib/net/tls_context.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "imlib/base/thread_annotations.h"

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

// The file the client trusts: the one named by the caller, else the one named
// by the environment; empty for the system's store.
std::string trusted_file(const std::string& ca_file) {
    if (!ca_file.empty()) return ca_file;
    const char* named = std::getenv(kTlsCaFileVariable);
    return named ? named : "";
}

// What tells a changed file from the one a context was made from.
struct FileStamp {
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
               nanoseconds == o.nanoseconds;
    }
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t seconds = 0;
    long nanoseconds = 0;
};

FileStamp stamp_of(const std::string& file) {
    FileStamp s;
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.seconds = st.st_mtim.tv_sec;
    s.nanoseconds = st.st_mtim.tv_nsec;
    return s;
}

// The contexts kept for the process, one per trusted file. The lock and the
// table are never destroyed (a client thread may still connect while the
// process exits); the contexts are let go at exit.
struct KeptContext {
    FileStamp stamp;
    std::shared_ptr<TlsContext> context;
};
struct KeptContexts {
    Mutex mutex;
    std::map<std::string, KeptContext> by_file GUARDED_BY(mutex);
};
KeptContexts& kept = *new KeptContexts();
struct ReleaseAtExit {
    ~ReleaseAtExit() {
        std::map<std::string, KeptContext> gone;
        MutexLock lock(kept.mutex);
        gone.swap(kept.by_file);
    }
} release_at_exit;

}  // namespace

std::shared_ptr<TlsContext> TlsContext::shared(const std::string& ca_file, std::string* error) {
    const std::string file = trusted_file(ca_file);
    const FileStamp stamp = stamp_of(file);
    MutexLock lock(kept.mutex);
    auto it = kept.by_file.find(file);
    if (it != kept.by_file.end() && it->second.stamp == stamp) return it->second.context;
    std::shared_ptr<TlsContext> context = create(file, error);
    if (!context) return nullptr;
    kept.by_file[file] = KeptContext{stamp, context};
    return context;
}

std::shared_ptr<TlsContext> TlsContext::create(const std::string& ca_file, std::string* error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        if (error) *error = openssl_error_text();
        return nullptr;
    }
    std::shared_ptr<TlsContext> context(new TlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const std::string file = trusted_file(ca_file);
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
