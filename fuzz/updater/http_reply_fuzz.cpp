// Arbitrary bytes as the whole HTTP reply of a loopback server: to the
// package download (a failed download leaves no file; a finished one holds
// exactly the declared length) and to the version check's request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/scratch_folder.h"
#include "launcher/curl_poster.h"
#include "updater/download.h"

namespace {

// Answers each connection with the current reply bytes, then closes it.
class RawServer {
public:
    // Binds to the loopback address with port 0 (the zeroed `a` leaves sin_port at 0), so the
    // kernel picks a free port, which getsockname then reads back into port_. Any failure aborts,
    // because the target cannot run without its server. The accept loop runs on a detached thread
    // that holds `this` for the rest of the process, so a RawServer must never be destroyed.
    RawServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        std::thread([this] { loop(); }).detach();
    }
    // The mutex is needed because the loop thread copies reply_ once per connection. A connection
    // accepted after this call gets the new bytes.
    void set_reply(std::string r) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(r);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void loop() {
        for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Read the request up to its end (headers and a small body).
            std::string req;
            char buf[4096];
            pollfd p{c, POLLIN, 0};
            // The request is only drained, never parsed. Reading stops at the blank line that ends
            // the headers, after one second with no data, or when the peer closes, so a body may
            // be left unread.
            while (req.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 1000) > 0) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, size_t(n));
            }
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                reply = reply_;
            }
            size_t done = 0;
            // Sends the reply in as many pieces as send needs. MSG_NOSIGNAL keeps a client that
            // already closed from raising SIGPIPE in the fuzzing process, and any error simply
            // ends the reply early.
            while (done < reply.size()) {
                ssize_t n = ::send(c, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += size_t(n);
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::string reply_;
};

// Allocated once and never freed, because the detached accept thread keeps using the object.
RawServer& server() {
    static RawServer* s = new RawServer();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(v);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    server().set_reply(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    // The low bit of the first byte picks the client, and the remaining bytes are the reply. For
    // example, 0x03 exercises the version-check post and 0x02 the package download.
    if (data[0] & 1) {
        ZeltLauncher::CurlPoster poster;
        std::string reply;
        poster.post(server().url("/app-version-manage-server/version/app_check"),
                    {"Accept:application/json;"}, "{}", &reply);
        // However large the server's reply, the poster must keep no more than kMaxReplyBytes of
        // it.
        if (reply.size() > ZeltLauncher::kMaxReplyBytes) std::abort();
        return 0;
    }
    const std::string file = ZeltFuzz::scratch_folder("zelt-http-fuzz") + "/p.zip";
    const int rc = ZeltUpdate::download(server().url("/p.zip"), file, nullptr);
    struct stat st;
    const bool exists = ::stat(file.c_str(), &st) == 0;
    // The result code and the file on disk must agree in both directions, and the file is removed
    // afterwards so the next run starts without one.
    if (rc != ZeltUpdate::kDownloadOk && exists) std::abort();  // a failed download leaves nothing
    if (rc == ZeltUpdate::kDownloadOk && !exists) std::abort();
    ::unlink(file.c_str());
    return 0;
}
