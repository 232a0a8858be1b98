/*
 * Counts protobuf log lines per time window and forwards those it admits to the client log. admit
 * restarts the window when none has started, when a full window has passed, or when the clock has
 * gone back. The handler asks the limiter once per line and reports the dropped count before the
 * first line it lets through.
 */
#include "imlib/protocol/pb_log.h"

#include <google/protobuf/stubs/logging.h>

#include <string>

#include "clock/clock.h"
#include "imlib/base/log.h"

namespace ZeltCloud {

LogRateLimiter::Verdict LogRateLimiter::admit(int64_t now_ms) {
    MutexLock lock(mutex_);
    // With a window of 60000 starting at 0, a line at 60000 opens a new window; a time before the
    // start also opens one instead of waiting for the clock to catch up.
    if (!started_ || now_ms - window_start_ms_ >= window_ms_ || now_ms < window_start_ms_) {
        started_ = true;
        window_start_ms_ = now_ms;
        in_window_ = 0;
    }
    Verdict v;
    // dropped_ is not cleared when a new window opens; it keeps growing until the next admitted
    // line reports it and resets it to zero.
    if (in_window_ >= per_window_) {
        ++dropped_;
        return v;
    }
    ++in_window_;
    v.emit = true;
    v.dropped_before = dropped_;
    dropped_ = 0;
    return v;
}

namespace {

LogRateLimiter& pb_limiter() {
    static LogRateLimiter* limiter = new LogRateLimiter(kPbLogLinesPerMinute, 60000);  // lives with the process
    return *limiter;
}

void pb_log_handler(google::protobuf::LogLevel level, const char* filename, int line, const std::string& message) {
    const LogRateLimiter::Verdict v = pb_limiter().admit(clock().tick_ms());
    if (!v.emit) return;
    if (v.dropped_before > 0) zc_log1(ZC_LOG_REASON("protobuf") "dropped:%d", v.dropped_before);
    // The library's file and line say where, not why; the message says why.
    (void)filename;
    (void)line;
    // Errors and fatal lines go to log level 1, warnings and info to level 2.
    if (level >= google::protobuf::LOGLEVEL_ERROR) {
        zc_log1(ZC_LOG_REASON("protobuf") "%d;;;%s", static_cast<int>(level), message.c_str());
    } else {
        zc_log2(ZC_LOG_REASON("protobuf") "%d;;;%s", static_cast<int>(level), message.c_str());
    }
}

}  // namespace

void install_pb_log_handler() {
    static std::once_flag once;
    // call_once ensures that only one thread installs the handler, even when several environments
    // are constructed at the same time.
    std::call_once(once, [] { google::protobuf::SetLogHandler(&pb_log_handler); });
}

}  // namespace ZeltCloud
