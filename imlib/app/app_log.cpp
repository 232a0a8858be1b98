/*
 * Keeps one process-wide debug level in an atomic and passes formatted lines to the platform's
 * writeLog. Each public function hands write its own threshold and writeLog level, and a line goes
 * out only while the debug level is below that threshold. Errors pass -1, which skips the check.
 */
#include "imlib/app/app_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "imlib/app/platform.h"

namespace ZeltIM {
namespace {

// With the starting value 3, debug (threshold 1), info (2) and warnings (3) are all held back, so
// only errors reach the platform.
std::atomic<int32_t> g_level{3};

// Writes the line when the level is below `threshold` (always for errors).
void write(int32_t threshold, int32_t level, const char* tag, const char* fmt, va_list args) {
    if (threshold >= 0 && g_level.load() >= threshold) return;
    // One extra byte holds the terminator. vsnprintf cuts longer text to kMaxAppLogText
    // characters.
    char text[kMaxAppLogText + 1];
    std::vsnprintf(text, sizeof text, fmt, args);
    platform().writeLog(level, tag ? tag : "", text);
}

}  // namespace

void set_app_debug_level(int32_t level) { g_level.store(level); }
int32_t app_debug_level() { return g_level.load(); }

#define ZELT_APP_LOG(threshold, level)          \
    va_list args;                               \
    va_start(args, fmt);                        \
    write(threshold, level, tag, fmt, args);    \
    va_end(args)

void log_debug(const char* tag, const char* fmt, ...) { ZELT_APP_LOG(1, 0); }
void log_info(const char* tag, const char* fmt, ...) { ZELT_APP_LOG(2, 1); }
void log_warn(const char* tag, const char* fmt, ...) { ZELT_APP_LOG(3, 2); }
void log_error(const char* tag, const char* fmt, ...) { ZELT_APP_LOG(-1, 2); }

#undef ZELT_APP_LOG

}  // namespace ZeltIM
