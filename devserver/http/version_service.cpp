/*
 * Keeps the reply, the reply file and the recorded checks in a State shared by pointer with the
 * check handler, so the handler stays valid even if the server calls it after this object is gone.
 * A check records the request and then answers with either the fixed reply or a fresh read of the
 * reply file. Packages are fixed server replies, each with an optional signature reply registered
 * beside it.
 */
#include "devserver/http/version_service.h"

#include <fstream>
#include <sstream>

#include "oslayer/file_signature.h"

namespace ZeltDev {

namespace {

// Escapes text for a JSON string.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Only quotes and backslashes are escaped; control characters pass through unchanged.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string read_reply_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened answers no update.
    if (!in) return VersionService::no_update_reply();
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

VersionService::VersionService(HttpServer& server)
    : server_(server), state_(std::make_shared<State>()) {
    state_->reply = no_update_reply();
    // The lambda holds its own copy of the shared pointer, which keeps State alive.
    std::shared_ptr<State> state = state_;
    server_.set_handler(kVersionCheckPath, [state](const HttpRequest& req) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->checks.push_back(req);
        // A reply file, once set, takes precedence over the fixed reply.
        HttpReply r = HttpReply::text(200, state->reply_file.empty() ? state->reply : read_reply_file(state->reply_file));
        r.headers.emplace_back("Content-Type", "application/json;charset=utf-8");
        return r;
    });
}

void VersionService::set_reply(const std::string& body) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reply = body;
}

void VersionService::set_reply_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reply_file = path;
}

std::string VersionService::forced_update_reply(const std::string& url, const std::string& version) {
    return "{\"code\":200,\"message\":\"ok\",\"data\":{\"forceUpdate\":\"true\",\"incrUpgradeSrc\":[],\"src\":" +
           quoted(url) + ",\"version\":" + quoted(version) + "}}";
}

std::string VersionService::no_update_reply() { return "{\"code\":200,\"message\":\"ok\",\"data\":null}"; }

std::string VersionService::add_package(const std::string& name, const std::string& bytes,
                                        const std::string& secret_key) {
    // Requests arrive with their path still encoded.
    std::string path = std::string(kPackagePath);
    // Only spaces are encoded, to match the request path as the server stores it, still encoded;
    // e.g. "a b.zip" is registered at "/packages/a%20b.zip".
    for (char c : name) {
        if (c == ' ') path += "%20";
        else path += c;
    }
    HttpReply r = HttpReply::text(200, bytes);
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    server_.set_reply(path, r);
    // An empty key serves no signature.
    if (!secret_key.empty()) {
        HttpReply sig = HttpReply::text(200, ZeltOs::sign_bytes(bytes, secret_key));
        sig.headers.emplace_back("Content-Type", "application/octet-stream");
        server_.set_reply(path + ZeltOs::kSignatureSuffix, sig);
    }
    // The returned URL keeps the raw name.
    return server_.url(std::string(kPackagePath) + name);
}

std::vector<HttpRequest> VersionService::checks() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->checks;
}

}  // namespace ZeltDev
