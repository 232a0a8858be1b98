/*
 * Reads the updater's settings from the status file and writes its result code and message there
 * through the ini helpers; a failed write is only logged. Also builds the user messages by
 * printf-style formatting.
 */
#include "updater/status_file.h"

#include <cstdio>
#include <cstdlib>

#include "oslayer/charset.h"
#include "oslayer/folders.h"
#include "oslayer/ini_file.h"
#include "oslayer/os_log.h"

namespace ZeltUpdate {

namespace {
constexpr const char* kSection = "update";
}

StatusFile::StatusFile(const std::string& folder) : path_(ZeltOs::with_trailing_sep(folder) + "kesh.ini") {}

int StatusFile::download_retry() const {
    // atoi gives 0 for text that is not a number, and negatives are raised to 0, so "abc" and "-2"
    // both mean no extra attempt.
    int n = std::atoi(ZeltOs::ini_read(path_, kSection, "downloadretry", "1").c_str());
    return n < 0 ? 0 : n;
}

std::string StatusFile::run_program() const { return ZeltOs::ini_read(path_, kSection, "run", ""); }

void StatusFile::write_ret(int code) const {
    if (!ZeltOs::ini_write(path_, kSection, "ret", std::to_string(code)))
        ZeltOs::os_log("cannot write ret to " + path_);
}

void StatusFile::write_retinfo(const std::string& utf8_text) const {
    if (!ZeltOs::ini_write(path_, kSection, "retinfo", ZeltOs::utf8_to_locale(utf8_text)))
        ZeltOs::os_log("cannot write retinfo to " + path_);
}

std::string format_message(const char* fmt, int a, int b) {
    char buf[256];
    // Output longer than 255 bytes is cut off; a format with only one %d simply ignores `b`.
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

std::string step_message(const char* single, const char* numbered, int index, int count) {
    return count > 1 ? format_message(numbered, index, count) : std::string(single);
}

}  // namespace ZeltUpdate
