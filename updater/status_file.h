// The updater's status file "kesh.ini", section "update": the settings it
// reads at start and the state ("ret") and last message ("retinfo") it writes
// at every step. Messages are given in UTF-8 and stored in the locale's
// character set.
#pragma once

#include <string>

namespace ZeltUpdate {

class StatusFile {
public:
    // `folder` is the installation folder, with or without a trailing separator.
    explicit StatusFile(const std::string& folder);

    const std::string& path() const { return path_; }

    // Extra download attempts per package: `downloadretry`, default 1, never below 0.
    int download_retry() const;
    // Program to start after a successful update, or "".
    std::string run_program() const;

    void write_ret(int code) const;
    void write_retinfo(const std::string& utf8_text) const;

private:
    std::string path_;
};

// The user messages, in UTF-8.
namespace msg {
constexpr const char* kBadArguments = "参数错";
constexpr const char* kDownloading = "正在下载中，请稍后...";
constexpr const char* kDownloadingOf = "(%d/%d)正在下载中，请稍后...";
constexpr const char* kRedownloading = "重新下载中，请稍后...";
constexpr const char* kDownloadFailed = "下载失败～[errCode=%d]";
constexpr const char* kListEmpty = "下载列表为空，升级失败～[errCode=%d]";
constexpr const char* kUnpacking = "正在解压中，请稍后...";
constexpr const char* kUnpackingOf = "(%d/%d)正在解压中，请稍后...";
constexpr const char* kUpdating = "正在更新中，请稍后...";
constexpr const char* kUpdatingOf = "(%d/%d)正在更新中，请稍后...";
constexpr const char* kUpdateFailed = "更新失败～[errCode=%d]";
constexpr const char* kRunNow = "立即运行";
}  // namespace msg

// printf-style formatting of the messages above.
std::string format_message(const char* fmt, int a, int b = 0);
// The message for package `index` of `count` (counted from 1): the plain form
// when there is one package, the "(i/n)" form otherwise.
std::string step_message(const char* single, const char* numbered, int index, int count);

}  // namespace ZeltUpdate
