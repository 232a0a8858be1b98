// The client's two log writers. Every line of the client core, storage,
// commands and link layer goes through one of them; lines have the form
// "P-<kind>-C;;;<tag>;;;<detail>" and are cut at 1024 characters.
#pragma once

#include <cstdint>

#include "imlib/base/listeners.h"

// The "P-<kind>-C;;;<tag>;;;" prefix of a line, built here so that the kinds
// and separators are written in one place. A string literal: the detail's
// format follows it and the writers still check the arguments, as in
//   zc_log1(ZC_LOG_REASON("open_db") "path too long:%zu", size);
// reason: free text; code: a decimal code first; more: a code and the engine's
// or system's own text.
#define ZC_LOG_PREFIX(kind, tag) "P-" kind "-C;;;" tag ";;;"
#define ZC_LOG_REASON(tag) ZC_LOG_PREFIX("reason", tag)
#define ZC_LOG_CODE(tag) ZC_LOG_PREFIX("code", tag)
#define ZC_LOG_MORE(tag) ZC_LOG_PREFIX("more", tag)

namespace ZeltCloud {

// Longest line delivered to the log listener, in characters.
constexpr int kMaxLogLine = 1024;

// Level-1 writer: errors, state changes, guard failures. Delivered with flag 1.
void zc_log1(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Level-2 writer: routine progress. Delivered with flag 0.
void zc_log2(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "P-reason-C;;;<tag>;;;<detail>" through the level-1 or level-2 writer, for
// lines whose tag is only known at run time.
void zc_log_reason(int level, const char* tag, const char* detail);

// Sets the process-wide log level (0: nothing, 1: level-1 lines, 2: all lines)
// and the listener together, under the log lock.
void set_log_config(int32_t level, LogInfoListener* listener);
int32_t log_level();

}  // namespace ZeltCloud
