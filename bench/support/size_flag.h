// The size a benchmark program works at, from "--messages N" (or
// "--messages=N") on its command line; taken out before the benchmark library
// reads the rest. Answers -1 for a value that is not a positive number.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ZeltBench {

inline int64_t take_messages_flag(int* argc, char** argv, int64_t fallback) {
    static const char kFlag[] = "--messages";
    const size_t flag_len = sizeof kFlag - 1;
    int64_t value = fallback;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        const char* text = nullptr;
        if (std::strcmp(a, kFlag) == 0 && i + 1 < *argc) {
            text = argv[++i];
        } else if (std::strncmp(a, kFlag, flag_len) == 0 && a[flag_len] == '=') {
            text = a + flag_len + 1;
        } else {
            argv[out++] = argv[i];
            continue;
        }
        char* end = nullptr;
        const long long n = std::strtoll(text, &end, 10);
        value = (end != text && *end == '\0' && n > 0) ? n : -1;
    }
    *argc = out;
    argv[out] = nullptr;
    return value;
}

}  // namespace ZeltBench
