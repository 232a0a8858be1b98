// The protobuf library's own log lines (for example one per malformed text
// field of a server message) go to the client log instead of standard error,
// and only so many a minute: a broken or hostile server cannot flood either.
#pragma once

#include <cstdint>

#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

// Lets through at most `per_window` lines per window of `window_ms` of the
// process clock and counts the rest, so the first line of a later window can
// say how many were dropped.
class LogRateLimiter {
public:
    LogRateLimiter(int per_window, int64_t window_ms) : per_window_(per_window), window_ms_(window_ms) {}

    struct Verdict {
        bool emit = false;
        int dropped_before = 0;  // lines dropped since the last one let through
    };
    Verdict admit(int64_t now_ms);

private:
    Mutex mutex_;
    const int per_window_;
    const int64_t window_ms_;
    int64_t window_start_ms_ GUARDED_BY(mutex_) = 0;
    int in_window_ GUARDED_BY(mutex_) = 0;
    int dropped_ GUARDED_BY(mutex_) = 0;
    bool started_ GUARDED_BY(mutex_) = false;
};

// Lines of the protobuf library let through per minute.
constexpr int kPbLogLinesPerMinute = 20;

// Installs the handler once for the process; later calls do nothing.
void install_pb_log_handler();

}  // namespace ZeltCloud
