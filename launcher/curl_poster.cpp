/*
 * Sends one HTTP or HTTPS POST with libcurl and collects the reply body into *reply, up to
 * kMaxReplyBytes, converting it from UTF-8 to the locale's character set on success. A Transfer is
 * shared by post() and both libcurl callbacks: on_body fills the reply and flags overflow, and
 * on_header records that any response arrived. post() returns 0 on success and otherwise one of
 * the kOutcome codes, chosen by how far the exchange got.
 */
#include "launcher/curl_poster.h"

#include <curl/curl.h>

#include <strings.h>

#include <memory>

#include "launcher/version_reply.h"
#include "oslayer/charset.h"
#include "oslayer/trusted_ca.h"

namespace ZeltLauncher {

namespace {

struct Transfer {
    std::string* body;
    bool reply_started = false;  // a response header arrived
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Returning less than n aborts the transfer with a write error, so an oversized reply ends as
    // a failure with *reply cleared.
    if (t->body->size() + n > kMaxReplyBytes) {
        t->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    t->body->append(data, n);
    return n;
}

// Response headers are read and discarded; their arrival marks that the
// request went out.
size_t on_header(char*, size_t size, size_t count, void* user) {
    // This flag is what separates kOutcomeTransportError from kOutcomeSendFailed at the end of
    // post().
    static_cast<Transfer*>(user)->reply_started = true;
    return size * count;
}

bool has_web_scheme(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

int CurlPoster::post(const std::string& url, const std::vector<std::string>& headers,
                     const std::string& body, std::string* reply) {
    // The function-local static runs the global init once, on the first call.
    static CurlGlobal global;
    reply->clear();
    if (!has_web_scheme(url)) return kOutcomeBadScheme;

    // The handle and, below, the header list are freed on every return path by their deleters.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return kOutcomeNoRequest;

    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    // A body of more than 1 KiB would otherwise wait for "100 Continue".
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(list, curl_slist_free_all);

    Transfer t{reply};
    CURL* c = curl.get();
    // The chain stops at the first option that fails; redirects are followed at most 10 times and,
    // like the first request, only over http or https.
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTPHEADER, list) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectLimitSeconds) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) == CURLE_OK;
    // HTTPS: chain and host name are checked; a private deployment names its CA.
    const std::string ca_file = ZeltOs::trusted_ca_file();
    // With no CA file named, libcurl's default CA store is used.
    if (ok && !ca_file.empty()) ok = curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK;
    if (!ok) return kOutcomeNoRequest;

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        // The service answers in UTF-8; the launcher works in the locale's set.
        *reply = ZeltOs::utf8_to_locale(*reply);
        return 0;
    }
    reply->clear();
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) return kOutcomeNoRequest;
    // No header seen means the request never got an answer, for example a refused connection
    // (kOutcomeSendFailed); after any header, a failure such as an oversized body gives
    // kOutcomeTransportError.
    return t.reply_started ? kOutcomeTransportError : kOutcomeSendFailed;
}

}  // namespace ZeltLauncher
