/*
 * Parses one request per connection on the accept loop's worker thread, records it, picks a reply
 * and writes it, then the connection closes. answer() looks first at the per-path handlers, where
 * fixed replies are stored as handlers too, and then at the served folder. Route settings and
 * recorded requests each have their own mutex, so tests may change routes while connections run.
 * stop() sets the stopping flag and wakes the condition variable, which cuts paced bodies and the
 * 100 ms read polls short before the loop joins the threads.
 */
#include "devserver/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ZeltDev {

namespace {

// These limits end the connection without a reply: a head longer than 64 KiB, or a declared body
// above 16 MiB.
constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s) {
    // Only spaces and tabs are trimmed; an all-blank value becomes an empty string.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Decodes %XX escapes and turns '+' into a space. It returns false on a truncated or non-hex
// escape, which answer() turns into a 400.
bool percent_decode(const std::string& in, std::string* out) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            // A '%' needs two hex digits after it; e.g. "%4" at the end of the path fails the
            // decode.
            if (i + 2 >= in.size()) return false;
            int h = hex(in[i + 1]), l = hex(in[i + 2]);
            if (h < 0 || l < 0) return false;
            *out += char(h * 16 + l);
            i += 2;
        } else if (in[i] == '+') {
            *out += ' ';
        } else {
            *out += in[i];
        }
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        // Statuses not listed still get a reason phrase, the generic "Status".
        default: return "Status";
    }
}

}  // namespace

// Linear scan with both names lowered; when a header repeats, the first match wins.
std::string HttpRequest::header(const std::string& name) const {
    std::string n = lower(name);
    for (const auto& h : headers)
        if (lower(h.first) == n) return h.second;
    return "";
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(uint16_t port, const std::string& host) {
    if (loop_.running()) return false;
    // Cleared before the loop starts, so the threads of a restarted server do not see the previous
    // stop.
    stopping_ = false;
    if (!loop_.start(host, port, [this](int fd) { serve(fd); })) return false;
    port_ = loop_.port();
    host_ = host;
    return true;
}

void HttpServer::stop() {
    if (!loop_.running()) return;
    {
        // Set under stop_mutex_ so that a waiter in wait_or_stop cannot miss the notify between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    loop_.stop();
}

std::string HttpServer::url(const std::string& path) const {
    std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return "http://" + h + ":" + std::to_string(port_) + path;
}

void HttpServer::serve_folder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(routes_mutex_);
    folder_ = folder;
}

void HttpServer::set_folder_pacing(size_t chunk_size, int chunk_delay_ms) {
    std::lock_guard<std::mutex> lock(routes_mutex_);
    folder_chunk_ = chunk_size;
    folder_delay_ms_ = chunk_delay_ms;
}

void HttpServer::set_reply(const std::string& path, HttpReply reply) {
    // The reply is captured by value, so later changes to the caller's object have no effect.
    set_handler(path, [reply](const HttpRequest&) { return reply; });
}

void HttpServer::set_handler(const std::string& path, HttpHandler handler) {
    std::lock_guard<std::mutex> lock(routes_mutex_);
    handlers_[path] = std::move(handler);
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    return requests_;
}

size_t HttpServer::request_count() const {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    return requests_.size();
}

bool HttpServer::wait_or_stop(int ms) {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    // True when the full pause has passed, false when stop() began during it.
    return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

bool HttpServer::send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; EINTR retries, and a zero or
        // failed send ends the write.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void HttpServer::serve(int fd) {
    // Read the request head, then a body of Content-Length bytes.
    std::string data;
    char buf[8192];
    size_t head_end = std::string::npos;
    // Waits in 100 ms polls so that a stop is noticed even when the client sends nothing. It
    // returns false on stop, on a poll error or when the peer closes.
    auto read_more = [&]() {
        pollfd p = {fd, POLLIN, 0};
        while (!stopping_) {
            int n = ::poll(&p, 1, 100);
            if (n > 0) break;
            if (n < 0 && errno != EINTR) return false;
        }
        if (stopping_) return false;
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return false;
        data.append(buf, size_t(r));
        return true;
    };
    // The head ends at the first blank line; any data after it is the start of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeader || !read_more()) return;
    }
    HttpRequest req;
    std::istringstream head(data.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream first(line);
    std::string version;
    // A malformed request line leaves the later fields empty, but the request is still recorded
    // and answered.
    first >> req.method >> req.target >> version;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        // Header lines without a colon are skipped.
        if (colon == std::string::npos) continue;
        req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    std::string cl = req.header("Content-Length");
    // A missing or non-numeric Content-Length means the request has no body.
    size_t want = cl.empty() ? 0 : size_t(std::strtoull(cl.c_str(), nullptr, 10));
    if (want > kMaxBody) return;
    // head_end + 4 skips the blank line; e.g. a 100-byte head with Content-Length 10 needs data to
    // reach 114 bytes.
    while (data.size() - head_end - 4 < want) {
        if (!read_more()) return;
    }
    req.body = data.substr(head_end + 4, want);
    {
        std::lock_guard<std::mutex> lock(requests_mutex_);
        // Recorded before the reply is built, so a test sees the request even if writing the reply
        // fails.
        requests_.push_back(req);
    }

    HttpReply reply = answer(req);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    // -1 sends the real size, -2 sends no length, and any other value is sent as given while the
    // whole body still follows.
    if (reply.content_length == -1) {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    } else if (reply.content_length != -2) {
        out += "Content-Length: " + std::to_string(reply.content_length) + "\r\n";
    }
    for (const auto& h : reply.headers) out += h.first + ": " + h.second + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!send_all(fd, out.data(), out.size())) return;
    // HEAD gets the status line and headers, including the length, but no body.
    if (req.method == "HEAD") return;
    // A chunk_size of 0 sends the body in one piece. Otherwise the pause comes before every chunk
    // except the first.
    size_t chunk = reply.chunk_size ? reply.chunk_size : reply.body.size();
    for (size_t off = 0; off < reply.body.size(); off += chunk) {
        if (off > 0 && reply.chunk_delay_ms > 0 && !wait_or_stop(reply.chunk_delay_ms)) return;
        size_t n = std::min(chunk, reply.body.size() - off);
        if (!send_all(fd, reply.body.data() + off, n)) return;
    }
    ::shutdown(fd, SHUT_WR);
}

HttpReply HttpServer::answer(const HttpRequest& req) {
    HttpHandler handler;
    std::string folder;
    size_t chunk = 0;
    int delay_ms = 0;
    {
        std::lock_guard<std::mutex> lock(routes_mutex_);
        auto it = handlers_.find(req.path);
        if (it != handlers_.end()) handler = it->second;
        folder = folder_;
        chunk = folder_chunk_;
        delay_ms = folder_delay_ms_;
    }
    if (handler) return handler(req);  // called without the routes lock: handlers may add routes
    if (folder.empty()) return HttpReply::text(404, "not found");
    std::string rel;
    // The decoded path must start with '/', because it is appended to the folder as it is.
    if (!percent_decode(req.path, &rel) || rel.empty() || rel[0] != '/') return HttpReply::text(400, "bad path");
    // Refuse any path that climbs out of the folder.
    std::istringstream parts(rel);
    std::string part;
    // Segments are checked after decoding, so an encoded "%2e%2e" is refused as well.
    while (std::getline(parts, part, '/'))
        if (part == "..") return HttpReply::text(403, "forbidden");
    std::string file = folder + rel;
    struct stat st;
    // Only regular files are served; directories and missing paths answer 404.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return HttpReply::text(404, "not found");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    HttpReply reply = HttpReply::text(200, ss.str());
    // Pacing is copied from the settings read under the lock and applies only to folder files.
    reply.chunk_size = chunk;
    reply.chunk_delay_ms = delay_ms;
    return reply;
}

}  // namespace ZeltDev
