// A small HTTP/1.1 server on the loopback interface for tests and demos:
// static files from a folder, fixed replies set per path (with an exact, a
// missing or a wrong content length, and optionally a slow body) and handlers
// registered per path. Every connection is closed after one reply.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devserver/accept/accept_loop.h"

namespace ZeltDev {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent, e.g. "/a%20b?x=1"
    std::string path;    // target without the query, still encoded
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Value of the first header with this name (ASCII case ignored), or "".
    std::string header(const std::string& name) const;
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    // Content-Length sent: -1 sends the body's size, -2 sends no length at
    // all, any other value is sent as it is (to test short or long bodies).
    long long content_length = -1;
    // Slow body: after each `chunk_size` bytes the server waits `chunk_delay_ms`.
    size_t chunk_size = 0;
    int chunk_delay_ms = 0;

    static HttpReply text(int status, std::string body) {
        HttpReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on `host` ("127.0.0.1" or "::1") and `port` (0: any free port).
    bool start(uint16_t port = 0, const std::string& host = "127.0.0.1");
    // Stops listening, cuts slow replies short and joins every thread.
    void stop();
    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    // Serves files below `folder` for paths without a reply or handler.
    void serve_folder(const std::string& folder);
    // Sends files of the folder slowly: `chunk_size` bytes, then a pause of
    // `chunk_delay_ms` (0 and 0: at once).
    void set_folder_pacing(size_t chunk_size, int chunk_delay_ms);
    // Answers `path` (without query) with a fixed reply.
    void set_reply(const std::string& path, HttpReply reply);
    // Answers `path` (without query) by calling `handler` on the connection's thread.
    void set_handler(const std::string& path, HttpHandler handler);

    // Requests received so far, in order of arrival.
    std::vector<HttpRequest> requests() const;
    size_t request_count() const;

private:
    void serve(int fd);
    HttpReply answer(const HttpRequest& req);
    bool send_all(int fd, const char* data, size_t size);
    bool wait_or_stop(int ms);

    uint16_t port_ = 0;
    std::string host_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex routes_mutex_;
    std::string folder_;
    size_t folder_chunk_ = 0;
    int folder_delay_ms_ = 0;
    std::map<std::string, HttpHandler> handlers_;

    mutable std::mutex requests_mutex_;
    std::vector<HttpRequest> requests_;

    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;

    AcceptLoop loop_;  // last: its threads are joined before the rest goes
};

}  // namespace ZeltDev
