// The POSIX platform: where the data folder goes, folder creation and its
// limits, the log file (its name, the 5 MiB stop, lines from many threads,
// the ten newest kept), permissions, whole-file reads and the media cache.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imlib/app/log_file.h"
#include "imlib/app/platform_posix.h"
#include "tests/app/app_test_support.h"

namespace ZeltIM {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Keeps only the permission bits. A path that cannot be stat'ed fails the test and reads as 0,
// because st starts zeroed.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects names that begin with "zclog" (rfind at position 0 is a prefix test), sorted so the
// result does not depend on directory order.
std::vector<std::string> log_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("zclog", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the environment for the data path; unset names are removed.
void set_env(const char* xdg, const char* home, const char* tmpdir) {
    // A null value unsets the variable, while an empty string sets it empty, because the cases
    // tell these two apart.
    auto put = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    put("XDG_DATA_HOME", xdg);
    put("HOME", home);
    put("TMPDIR", tmpdir);
}

TEST(PlatformPosixTest, DataPathTakesTheFirstSetNonEmptyFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* tmpdir;
        const char* expected;
    };
    // XDG_DATA_HOME wins when it is set and non-empty; an empty one is skipped like an unset one.
    // HOME gets "/.local/share" appended even after a trailing slash, hence "//". TMPDIR's own
    // trailing slash is not doubled, and with all three unset the folder goes under /tmp.
    const Case cases[] = {
        {"/x", "/h", "/t", "/x/ZeltCloud/"},
        {"", "/h", "/t", "/h/.local/share/ZeltCloud/"},
        {nullptr, "/h/", "/t", "/h//.local/share/ZeltCloud/"},
        {nullptr, "", "/t/", "/t/ZeltCloud/"},
        {nullptr, nullptr, nullptr, "/tmp/ZeltCloud/"},
    };
    for (const Case& c : cases) {
        set_env(c.xdg, c.home, c.tmpdir);
        EXPECT_EQ(posix_data_path(), c.expected) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
}

TEST(PlatformPosixTest, CreatePathMakesPrivateFoldersAndRefusesLongPaths) {
    TempDir dir;
    const std::string base = dir.path() + "/a/b/c/";
    // Every missing level is created, and each gets mode 0700.
    EXPECT_TRUE(create_path(base));
    EXPECT_TRUE(fs::is_directory(base));
    EXPECT_EQ(mode_of(dir.path() + "/a"), 0700u);
    EXPECT_EQ(mode_of(base), 0700u);

    // Only up to the last separator; a trailing backslash counts as one.
    EXPECT_TRUE(create_path(dir.path() + "/d/file"));
    EXPECT_TRUE(fs::is_directory(dir.path() + "/d"));
    EXPECT_FALSE(fs::exists(dir.path() + "/d/file"));
    EXPECT_TRUE(create_path(dir.path() + "/e\\"));
    EXPECT_TRUE(fs::is_directory(dir.path() + "/e"));

    // 511 bytes pass, 512 do not.
    std::string ok = dir.path();
    while (ok.size() + 101 < kMaxCreatePath) ok += "/" + std::string(100, 'x');
    ok += "/" + std::string(kMaxCreatePath - ok.size() - 2, 'z') + "/";
    ASSERT_EQ(ok.size(), kMaxCreatePath);
    // The same path with one more byte before the trailing slash is one byte over the limit, and
    // none of it may be created.
    std::string too_long = ok.substr(0, ok.size() - 1) + "y/";
    EXPECT_FALSE(create_path(too_long));
    EXPECT_FALSE(fs::exists(too_long));

    // A file in the way: refused.
    std::ofstream(dir.path() + "/f") << "x";
    // A regular file named f stands where a folder is needed.
    EXPECT_FALSE(create_path(dir.path() + "/f/g/"));
}

TEST(PlatformPosixTest, InitMakesThePrivateDataFolderAndALogFileNamedAfterTheStart) {
    TempDir dir;
    set_env((dir.path() + "/data").c_str(), nullptr, nullptr);
    // A fixed clock at 1700000000123 ms, installed for this scope, makes the log file name
    // predictable.
    ZeltCloud::ManualClock clock(1700000000123LL);
    ZeltCloud::ScopedClock scoped(&clock);
    Platform_Posix p;
    p.init("key", "");
    const std::string data = dir.path() + "/data/ZeltCloud/";
    EXPECT_EQ(p.dataPath(), data);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(p.logFilePath(), data + "zclog" + log_timestamp(1700000000123LL));
    EXPECT_EQ(log_timestamp(1700000000123LL).size(), std::string("11-14-22-13-20-123").size());
    // The last four characters carry the milliseconds of that time, 123.
    EXPECT_EQ(log_timestamp(1700000000123LL).substr(14), "-123");
    EXPECT_EQ(mode_of(p.logFilePath()), 0600u);

    p.writeLog(0, "tag", "hello");
    // Each line is the current timestamp, a colon, the tag, a comma, the text and a newline.
    EXPECT_EQ(read_all(p.logFilePath()), log_timestamp(clock.now_ms()) + ":tag,hello\n");

    // The user's media folder, private too; userPath joins key and user.
    EXPECT_EQ(p.userPath(), data + "key/");
    p.setCurrentUser("alice");
    EXPECT_TRUE(fs::is_directory(data + "key/alice/media"));
    EXPECT_EQ(mode_of(data + "key/alice"), 0700u);
    EXPECT_EQ(mode_of(data + "key/alice/media"), 0700u);
    // After setCurrentUser the user path ends at the user folder, with no trailing slash.
    EXPECT_EQ(p.userPath(), data + "key/alice");
    // nativePath leaves both kinds of separator as they are.
    EXPECT_EQ(p.nativePath("a/b\\c"), "a/b\\c");
}

TEST(PlatformPosixTest, LogFileStopsGrowingPastFiveMebibytes) {
    TempDir dir;
    LogFile log;
    const std::string path = dir.path() + "/zclog-x";
    ASSERT_TRUE(log.open(path));
    log.write("t", "first");
    const uintmax_t size = fs::file_size(path);
    // Grow it from outside to exactly the limit: one more line still lands.
    fs::resize_file(path, kMaxLogFileBytes);
    log.write("t", "at the limit");
    const uintmax_t over = fs::file_size(path);
    // A write is allowed while the file is at or under the limit, so this line pushes the file
    // past it.
    EXPECT_GT(over, kMaxLogFileBytes);
    // One byte over: nothing more is stored.
    log.write("t", "dropped");
    EXPECT_EQ(fs::file_size(path), over);
    EXPECT_GT(size, 0u);
    // A new start (open) begins a fresh file.
    ASSERT_TRUE(log.open(path));
    log.write("t", "again");
    // A reopened file is truncated and holds only the one short line.
    EXPECT_LT(fs::file_size(path), 100u);
}

TEST(PlatformPosixTest, LinesFromManyThreadsNeverInterleave) {
    TempDir dir;
    LogFile log;
    const std::string path = dir.path() + "/zclog-x";
    ASSERT_TRUE(log.open(path));
    // Four threads each write 200 lines of 300 copies of their own letter; a line with mixed
    // letters or another length would show interleaving.
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string text(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) log.write("T", text);
        });
    }
    for (std::thread& t : threads) t.join();
    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // The text starts after ":T,", three characters past the match.
        const size_t comma = line.find(":T,");
        ASSERT_NE(comma, std::string::npos) << line;
        const std::string text = line.substr(comma + 3);
        ASSERT_EQ(text.size(), 300u);
        EXPECT_EQ(text, std::string(300, text[0]));
    }
    // 4 × 200 = 800 lines, with none lost or split.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(PlatformPosixTest, InitKeepsTheTenNewestLogFiles) {
    TempDir dir;
    set_env(dir.path().c_str(), nullptr, nullptr);
    const std::string data = dir.path() + "/ZeltCloud/";
    ASSERT_TRUE(create_path(data));
    // Twelve older logs, oldest first by modification time, and a file that is not a log.
    for (int i = 0; i < 12; ++i) {
        const std::string path = data + "zclog-old-" + std::to_string(100 + i);
        std::ofstream(path) << i;
        // Modification times rise by 10 seconds per file, so file 100 is the oldest and file 111
        // the newest.
        struct timeval times[2] = {{1000000 + i * 10, 0}, {1000000 + i * 10, 0}};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    }
    std::ofstream(data + "other") << "x";
    Platform_Posix p;
    p.init("key", "");
    const std::vector<std::string> logs = log_files(data);
    // 12 old logs plus the new one make 13, and keeping 10 removes the 3 oldest, 100 to 102.
    ASSERT_EQ(logs.size(), kKeptLogFiles);
    // The new one and the nine newest old ones remain.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), fs::path(p.logFilePath()).filename().string()), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(fs::exists(data + "zclog-old-" + std::to_string(100 + i))) << i;
    EXPECT_TRUE(fs::exists(data + "zclog-old-103"));
    // Files without the "zclog" prefix are left alone.
    EXPECT_TRUE(fs::exists(data + "other"));
}

TEST(PlatformPosixTest, ReadFileAndMediaCacheWriter) {
    TempDir dir;
    Platform_Posix p;
    std::vector<uint8_t> bytes{1, 2, 3};
    // A failed read clears the vector, which started with three bytes.
    EXPECT_FALSE(p.readFile(dir.path() + "/missing", &bytes));
    EXPECT_TRUE(bytes.empty());

    const std::string path = dir.path() + "/cache.bin";
    std::vector<uint8_t> data(200000);
    // 200000 bytes of the pattern i × 7, cut to 8 bits.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(save_media_cache_file(path, data.data(), data.size()));
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(p.readFile(path, &bytes));
    EXPECT_EQ(bytes, data);
    // Rewriting truncates.
    ASSERT_TRUE(save_media_cache_file(path, data.data(), 10));
    ASSERT_TRUE(p.readFile(path, &bytes));
    EXPECT_EQ(bytes.size(), 10u);

    // This recorder captures log lines, including the failed open reported with errno 2 and its
    // text.
    testing_support::RecordingPlatform recording;
    EXPECT_FALSE(save_media_cache_file(dir.path() + "/no/such/folder/x", data.data(), 1));
    EXPECT_TRUE(recording.has("SaveFile", "open cache file [" + dir.path() +
                                              "/no/such/folder/x] failed [2:No such file or directory]\n"));
}

}  // namespace
}  // namespace ZeltIM
