// Log hook of the system-services layer: the programs that use it decide where
// its lines go (standard error unless a sink is installed).
#pragma once

#include <functional>
#include <string>

namespace ZeltOs {

using LogSink = std::function<void(const std::string& line)>;

// Installs the sink for every later line; an empty sink restores standard error.
void set_log_sink(LogSink sink);
// Writes one line through the current sink.
void os_log(const std::string& line);

}  // namespace ZeltOs
