// Helpers shared by the client tests: a log collector, a temporary data
// folder and a connect listener that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imlib/core/listeners.h"
#include "imlib/core/log.h"

namespace ZeltCloud {
namespace testing_support {

// Collects every log line at level 2 while it lives.
class LogCapture : public LogInfoListener {
public:
    LogCapture() { set_log_config(2, this); }
    ~LogCapture() override { set_log_config(0, nullptr); }
    void onLog(std::string line, int32_t flag) override { lines.push_back({std::move(line), flag}); }
    bool has(const std::string& line) const {
        return std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.text == line; });
    }
    // Level of the first line equal to `line`: 1 or 2, 0 when absent.
    int level_of(const std::string& line) const {
        for (const Line& l : lines)
            if (l.text == line) return l.flag == 1 ? 1 : 2;
        return 0;
    }
    struct Line {
        std::string text;
        int32_t flag;
    };
    std::vector<Line> lines;
};

// A fresh folder under the temp folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelt-core-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ConnectListenerRecord : ConnectAckListener {
    struct Result {
        int32_t code;
        std::string user_id;
        int32_t value1;
        int32_t value2;
        std::string text;
    };
    std::vector<Result> results;
    std::vector<int32_t> storage_ready;
    void onConnectResult(int32_t code, const std::string& user_id, int32_t value1, int32_t value2,
                         const std::string& text) override {
        results.push_back({code, user_id, value1, value2, text});
    }
    void onStorageReady(int32_t code) override { storage_ready.push_back(code); }
};

}  // namespace testing_support
}  // namespace ZeltCloud
