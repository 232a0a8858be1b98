/*
 * Builds the three pieces of the version request from configuration values. request_type maps the
 * installation kind, check_url joins the server and path, and request_body wraps both strings in a
 * JSON document after json_escape.
 */
#include "launcher/version_request.h"

#include <cstdio>

namespace ZeltLauncher {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

// The match is exact after trimming: " pc\n" sends "pc", while "PC" sends "pc_pre_install".
std::string request_type(const std::string& special) {
    // "preload" and every other kind are pre-installed copies.
    return trim(special) == "pc" ? "pc" : "pc_pre_install";
}

std::string check_url(const std::string& appserver, int start_mode) {
    std::string url = appserver + kCheckPath;
    if (start_mode == kStartAutomatic) url += kAutoStartQuery;
    return url;
}

std::string json_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string request_body(const std::string& type, const std::string& versioncode) {
    // The environment value is fixed; only type and version vary.
    return "{\"type\":\"" + json_escape(type) + "\",\"environment\":\"uat\",\"version\":\"" +
           json_escape(versioncode) + "\"}";
}

}  // namespace ZeltLauncher
