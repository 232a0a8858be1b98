/*
 * Turns the version service's reply body into a ReplyDecision. evaluate_reply parses it with
 * JsonCpp and checks code, message and data in that order. When an update is forced, it takes the
 * package URL, escapes it with encode_package_url and derives the updater mode from the URL's
 * extension with update_mode. updater_parameters then builds the updater's command text from that
 * decision's mode, URL and version argument.
 */
#include "launcher/version_reply.h"

#include <json/json.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>

#include "launcher/version_request.h"

namespace ZeltLauncher {

namespace {

// Text of a scalar member; objects, arrays and absent members give "".
std::string scalar_text(const Json::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "true" : "false";
    // Numbers are turned into text, so a version of 3 gives "3" and a forceUpdate of 1 gives "1".
    if (v.isIntegral() || v.isDouble()) return v.asString();
    return std::string();
}

}  // namespace

std::string encode_package_url(const std::string& url) {
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += "%20";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

int update_mode(const std::string& package_url, int start_mode) {
    bool archive = false;
    // URLs shorter than four bytes cannot end in ".zip" and count as installer packages; "a.ZIP"
    // lowers to ".zip" and is an archive.
    if (package_url.size() >= 4) {
        std::string tail = package_url.substr(package_url.size() - 4);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        archive = tail == ".zip";
    }
    // For example "pkg.zip" gives mode 3 for an automatic start (5) and mode 1 for a start by the
    // user (0).
    if (start_mode == kStartAutomatic) return archive ? kModeArchiveHidden : kModeInstallerHidden;
    return archive ? kModeArchive : kModeInstaller;
}

std::string updater_parameters(int mode, const std::string& url, const std::string& version_arg) {
    std::string text = "model=" + std::to_string(mode) + " url=" + url;
    // Mode 1, URL U and "newver=2" give "model=1 url=U newver=2"; mode 2 leaves the version
    // argument out.
    if (is_archive_mode(mode)) text += " " + version_arg;
    return text;
}

ReplyDecision evaluate_reply(const std::string& body, int start_mode) {
    ReplyDecision d;
    if (body.empty()) {
        d.outcome = kOutcomeEmptyReply;
        return d;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(body.data(), body.data() + body.size(), &root, &errors);
    } catch (const std::exception&) {
        // The reader throws on nesting beyond its stack limit.
        parsed = false;
    }
    if (!parsed) {
        d.outcome = kOutcomeNotJson;
        return d;
    }
    // A document that is not an object has no `code` of 200.
    if (!root.isObject()) {
        d.outcome = kOutcomeServiceCode;
        return d;
    }
    const Json::Value& code = root["code"];
    // Only an integer 200 passes; a code sent as the string "200" returns 10.
    if (!(code.isInt() && code.asInt() == 200)) {
        d.outcome = kOutcomeServiceCode;
        return d;
    }
    const Json::Value& message = root["message"];
    if (!(message.isString() && message.asString() == "ok")) {
        d.outcome = kOutcomeMessageNotOk;
        return d;
    }
    const Json::Value& data = root["data"];
    if (!data.isObject()) return d;  // null, absent or not a description: no update

    std::string force = scalar_text(data["forceUpdate"]);
    // An absent or non-scalar value, or the text "false", means no update; true, "1" or any other
    // non-empty text forces one.
    if (force.empty() || force == "false") return d;

    std::string url;
    const Json::Value& incr = data["incrUpgradeSrc"];
    // A non-empty incremental package list takes precedence over src, and only its first entry is
    // used; when that list is empty or absent, src must be present.
    if (incr.isArray() && !incr.empty()) {
        url = scalar_text(incr[0]);
    } else {
        if (!data.isMember("src")) return d;
        url = scalar_text(data["src"]);
    }
    url = encode_package_url(url);
    if (url.empty()) return d;

    std::string version = scalar_text(data["version"]);
    d.update = true;
    d.package_url = url;
    d.version_arg = version.empty() ? std::string() : "newver=" + version;
    d.mode = update_mode(url, start_mode);
    return d;
}

}  // namespace ZeltLauncher
