#include "imlib/base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace ZeltCloud {

namespace {

std::mutex g_log_mutex;
int32_t g_level = 0;
LogInfoListener* g_listener = nullptr;
// The level as last set, read without the lock: a line the level leaves out
// costs no lock (the hot paths of every thread write such lines all the
// time). Set under the lock with g_level.
std::atomic<int32_t> g_level_seen{0};

void write_line(int32_t writer_level, const char* fmt, va_list args) {
    if (g_level_seen.load(std::memory_order_relaxed) < writer_level) return;
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_level < writer_level) return;
    char buffer[kMaxLogLine + 1] = {};
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    if (n < 0) return;
    // The lock stays held across the listener call so lines are delivered in
    // the order they were written.
    if (g_listener) g_listener->onLog(std::string(buffer), writer_level == 1 ? 1 : 0);
}

}  // namespace

void zc_log1(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_line(1, fmt, args);
    va_end(args);
}

void zc_log2(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_line(2, fmt, args);
    va_end(args);
}

void set_log_config(int32_t level, LogInfoListener* listener) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_level = level;
    g_level_seen.store(level, std::memory_order_relaxed);
    g_listener = listener;
}

int32_t log_level() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_level;
}

void zc_log_reason(int level, const char* tag, const char* detail) {
    if (level == 1) {
        zc_log1(ZC_LOG_REASON("%s") "%s", tag, detail);
    } else {
        zc_log2(ZC_LOG_REASON("%s") "%s", tag, detail);
    }
}

}  // namespace ZeltCloud
