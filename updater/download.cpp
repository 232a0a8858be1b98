/*
 * Downloads one address into a local file with libcurl's easy interface, writing the body in
 * 8192-byte blocks and moving the shared view's bar as each block lands. download() keeps a
 * Transfer on its stack and hands it to three callbacks: on_header tracks the announced length,
 * on_data opens the file on the first body bytes and fills blocks, and on_progress abandons a
 * stalled transfer. Afterwards the last partial block is written, the byte count is checked
 * against the announced length, and any failure removes the local file.
 */
#include "updater/download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "clock/clock.h"
#include "oslayer/os_log.h"
#include "oslayer/trusted_ca.h"
#include "updater/address.h"

namespace ZeltUpdate {

// Bigger packages move the bar less per block, so a smaller step keeps repaints frequent; e.g. 100
// blocks repaint every 20 pixels, 1000 blocks every 2.
int repaint_step(double blocks) {
    if (blocks < 200) return 20;
    if (blocks < 400) return 10;
    if (blocks < 800) return 5;
    if (blocks < 1600) return 2;
    return 1;
}

namespace {

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
    std::string path;
    FILE* file = nullptr;
    bool create_failed = false;
    bool write_failed = false;
    bool no_file = false;  // the server answered with an error status

    long long declared = 0;  // content length of the final reply, 0 when absent
    long long remaining = 0;

    // Data goes to disk in whole blocks of 8192 bytes, the last one shorter.
    char block[kDownloadBlock];
    size_t fill = 0;

    UpdateView* view = nullptr;
    double pixels_per_block = 0;
    int step = 20;
    double last_repaint = 0;

    CURL* curl = nullptr;
    curl_off_t last_now = -1;
    int64_t last_activity_ms = 0;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
        t->declared = 0;  // a new reply (after a redirect) starts afresh
    } else if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) {
        // atoll skips the blank after the colon and stops at the line end; a missing or garbled
        // number gives 0.
        t->declared = std::atoll(line.c_str() + 15);
    }
    return n;
}

bool status_ok(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code >= 200 && code < 300;
}

// Opens the local file once the reply is known; sets up the progress units.
bool open_file(Transfer* t) {
    // Runs on the first body bytes, or at the end for an empty body, when the final status is
    // known: a reply outside 2xx creates no file.
    if (!status_ok(t->curl)) {
        t->no_file = true;
        return false;
    }
    t->remaining = t->declared;
    if (t->view) {
        double blocks = double(t->declared) / kDownloadBlock;
        // E.g. 819200 announced bytes are 100 blocks; on a 400-pixel bar each block moves it 4
        // pixels. Without a length the bar stays put.
        t->pixels_per_block = blocks > 0 ? t->view->bar_length() / blocks : 0;
        t->step = repaint_step(blocks);
    }
    t->file = std::fopen(t->path.c_str(), "wb");
    if (!t->file) {
        t->create_failed = true;
        return false;
    }
    return true;
}

bool flush_block(Transfer* t) {
    if (t->fill == 0) return true;
    if (std::fwrite(t->block, 1, t->fill, t->file) != t->fill) {
        t->write_failed = true;
        return false;
    }
    t->remaining -= (long long)t->fill;
    t->fill = 0;
    if (UpdateView* v = t->view) {
        v->advance(t->pixels_per_block);
        double pos = v->position();
        if (pos - t->last_repaint > t->step) {
            t->last_repaint = pos;
            int len = v->bar_length();
            int pct = len > 0 ? int(pos * 100 / len) : 0;
            // Near the end the bar shows 100 rather than a figure stuck just below it: with step
            // 20, any value from 79 up shows 100.
            if (!(pct < 99 - t->step)) pct = 100;
            v->set_percent_value(pct);
            v->repaint();
        }
    }
    return true;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Returning fewer bytes than offered makes libcurl abort with a write error.
    if (!t->file && !open_file(t)) return 0;  // stops the transfer
    size_t done = 0;
    while (done < n) {
        size_t take = std::min(n - done, sizeof t->block - t->fill);
        std::memcpy(t->block + t->fill, data + done, take);
        t->fill += take;
        done += take;
        // Full blocks are written as soon as they fill; a partial one waits for download() to
        // flush it.
        if (t->fill == sizeof t->block && !flush_block(t)) return 0;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    int64_t tick = ZeltCloud::clock().tick_ms();
    // Any change in the received count restarts the stall timer.
    if (now != t->last_now) {
        t->last_now = now;
        t->last_activity_ms = tick;
        return 0;
    }
    // A nonzero return makes libcurl abort, and download() then reports kDownloadFailed.
    return tick - t->last_activity_ms > kDownloadStallMs ? 1 : 0;
}

void init_curl() {
    static std::once_flag once;
    // curl_global_init is not thread safe, so it runs once per process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

int download(const std::string& address, const std::string& local_path, UpdateView* view) {
    if (!is_http_address(address)) {
        ::unlink(local_path.c_str());
        return kDownloadNotHttp;
    }
    init_curl();
    const std::string url = encode_address(address);
    CURL* curl = curl_easy_init();
    if (!curl) return kDownloadFailed;

    Transfer t;
    t.path = local_path;
    t.view = view;
    t.curl = curl;
    t.last_activity_ms = ZeltCloud::clock().tick_ms();

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    // One request per connection: the body then ends where the server closes,
    // so a body longer than its announced length is seen as such.
    headers = curl_slist_append(headers, "Connection: close");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "updatedownload");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // libcurl then reads until the connection closes instead of stopping at the announced length,
    // so the length check below also sees extra bytes.
    curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kDownloadBlock));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // HTTPS: the chain is checked against the trusted CAs and the name
    // against the host; libcurl does both unless told otherwise.
    const std::string ca_file = ZeltOs::trusted_ca_file();
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());

    CURLcode rc = curl_easy_perform(curl);
    int result;
    if (rc == CURLE_OK) {
        // A successful empty body never calls on_data, so the file is opened here.
        if (!t.file && !open_file(&t)) {
            result = t.no_file ? kDownloadNoFile : kDownloadCannotCreate;
        } else if (!flush_block(&t)) {
            result = kDownloadFailed;
        } else {
            // When no length was announced, remaining starts at 0, so any body bytes make it
            // nonzero.
            result = t.remaining != 0 ? kDownloadLengthMismatch : kDownloadOk;
        }
    } else if (t.no_file) {
        result = kDownloadNoFile;
    } else if (t.create_failed) {
        result = kDownloadCannotCreate;
    } else {
        ZeltOs::os_log(std::string("download failed: ") + curl_easy_strerror(rc));
        result = kDownloadFailed;
    }
    // A failed close can mean lost buffered data, so it turns a success into a failure.
    if (t.file && std::fclose(t.file) != 0 && result == kDownloadOk) result = kDownloadFailed;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != kDownloadOk) ::unlink(local_path.c_str());
    return result;
}

}  // namespace ZeltUpdate
