/*
 * Writes the log file for one start and trims old log files. LogFile keeps one FILE and its path
 * under one mutex, so open, write and path never overlap. write always echoes to standard output,
 * and it stores a timestamped line only while a file is open and within the size limit.
 */
#include "imlib/app/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "clock/clock.h"

namespace ZeltIM {

std::string log_timestamp(int64_t epoch_ms) {
    // Example: epoch_ms 61005 gives 61 seconds for the local-time fields and "005" for the
    // millisecond field.
    const time_t seconds = static_cast<time_t>(epoch_ms / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d-%02d-%02d-%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(epoch_ms % 1000));
    return text;
}

LogFile::~LogFile() {
    if (file_) std::fclose(file_);
}

bool LogFile::open(const std::string& path) {
    ZeltCloud::MutexLock lock(mutex_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    path_ = path;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    // On failure path_ already holds the new path and file_ stays null, so later writes still
    // print and stat that path.
    if (fd < 0) return false;
    ::fchmod(fd, 0600);  // an older file of the same name may have been wider
    file_ = ::fdopen(fd, "a");
    if (!file_) {
        ::close(fd);
        return false;
    }
    return true;
}

void LogFile::write(const std::string& tag, const std::string& text) {
    ZeltCloud::MutexLock lock(mutex_);
    std::printf("tag:%s,msg:%s\n", tag.c_str(), text.c_str());
    struct stat st {};
    // The size is checked before each line, so the file can pass the limit by the one line that
    // crosses it. A failed stat skips the check.
    if (::stat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxLogFileBytes) {
        std::printf("log size:%u >= 5 M\n", static_cast<unsigned>(st.st_size));
        return;
    }
    if (!file_) return;
    const std::string stamp = log_timestamp(ZeltCloud::clock().now_ms());
    std::fprintf(file_, "%s:%s,%s\n", stamp.c_str(), tag.c_str(), text.c_str());
    std::fflush(file_);
}

std::string LogFile::path() const {
    ZeltCloud::MutexLock lock(mutex_);
    return path_;
}

void prune_log_files(const std::string& folder, size_t keep) {
    namespace fs = std::filesystem;
    struct Entry {
        fs::file_time_type time;
        fs::path path;
    };
    std::vector<Entry> logs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only regular files whose names start with "zclog" count, and a directory error ends the
        // scan with what was collected.
        if (name.compare(0, 5, "zclog") != 0 || !it->is_regular_file(ec)) continue;
        logs.push_back({it->last_write_time(ec), it->path()});
    }
    if (logs.size() <= keep) return;
    // Newest first, with ties broken by name in descending order. Everything from index keep
    // onward is deleted, so keep 10 with 12 files deletes the two oldest. Removal errors are
    // ignored.
    std::sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time > b.time : a.path.filename() > b.path.filename();
    });
    for (size_t i = keep; i < logs.size(); ++i) fs::remove(logs[i].path, ec);
}

}  // namespace ZeltIM
