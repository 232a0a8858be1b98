// The application log file of one start: "zclog<timestamp>" in the data
// folder, readable by the user only, one lock around every write so lines
// from several threads never interleave, and no more lines once it holds
// more than 5 MiB.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "imlib/base/thread_annotations.h"

namespace ZeltIM {

// Size above which no line is stored any more.
constexpr uint64_t kMaxLogFileBytes = 5242880;
// How many "zclog*" files a data folder keeps.
constexpr size_t kKeptLogFiles = 10;

// "%02d-%02d-%02d-%02d-%02d-%03d": month, day, hour, minute, second and
// millisecond of the local time at `epoch_ms`.
std::string log_timestamp(int64_t epoch_ms);

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Closes the current file and opens `path`, truncated, mode 0600; false
    // when it cannot be opened (lines are then only printed).
    bool open(const std::string& path);
    // Prints "tag:%s,msg:%s\n" to standard output, then appends
    // "<timestamp>:<tag>,<text>\n" unless the file already holds more than
    // kMaxLogFileBytes (then "log size:%u >= 5 M\n" is printed instead).
    void write(const std::string& tag, const std::string& text);
    std::string path() const;

private:
    mutable ZeltCloud::Mutex mutex_;
    std::FILE* file_ GUARDED_BY(mutex_) = nullptr;
    std::string path_ GUARDED_BY(mutex_);
};

// Deletes the oldest "zclog*" files of `folder` (by modification time, then
// name) so that at most `keep` remain.
void prune_log_files(const std::string& folder, size_t keep);

}  // namespace ZeltIM
