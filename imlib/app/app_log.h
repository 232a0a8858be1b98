// The application layer's four log functions. Each formats a tagged line (at
// most 4096 characters) and hands it to the platform's writeLog when the
// application debug level lets it through.
#pragma once

#include <cstdint>

namespace ZeltIM {

// Longest formatted text of one line, in characters.
constexpr int kMaxAppLogText = 4096;

// Debug lines pass below level 1, info below 2, warnings below 3, errors always.
void set_app_debug_level(int32_t level);
int32_t app_debug_level();

void log_debug(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_info(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_warn(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_error(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ZeltIM
