#include "oslayer/os_log.h"

#include <cstdio>
#include <mutex>

namespace ZeltOs {

namespace {
std::mutex g_sink_mutex;
LogSink g_sink;
}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = std::move(sink);
}

void os_log(const std::string& line) {
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sink_mutex);
        sink = g_sink;
    }
    // The sink runs without the lock so it may log or replace itself.
    if (sink) {
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace ZeltOs
