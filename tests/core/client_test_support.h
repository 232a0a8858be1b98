// Helpers shared by the client tests: a log collector, a temporary data
// folder, a connect listener that records what it is told, a server address
// that never answers and the clean-up of a test's link channel.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "imlib/core/client.h"
#include "imlib/core/connect_callback.h"
#include "imlib/base/listeners.h"
#include "imlib/base/log.h"
#include "imlib/net/work.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace ZeltCloud {
namespace testing_support {

// Collects every log line at level 2 while it lives.
class LogCapture : public LogInfoListener {
public:
    LogCapture() { set_log_config(2, this); }
    ~LogCapture() override { set_log_config(0, nullptr); }
    // `lines` may be read directly only while no other thread logs; has() and
    // level_of() may be used at any time.
    void onLog(std::string line, int32_t flag) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.push_back({std::move(line), flag});
    }
    bool has(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.text == line; });
    }
    // Lines that start with `prefix`.
    size_t count_prefix(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const Line& l) {
            return l.text.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    // Whether any line satisfies `pred`; safe while other threads log.
    template <typename Pred>
    bool any(Pred pred) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines.begin(), lines.end(), pred);
    }
    // Level of the first line equal to `line`: 1 or 2, 0 when absent.
    int level_of(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Line& l : lines)
            if (l.text == line) return l.flag == 1 ? 1 : 2;
        return 0;
    }
    struct Line {
        std::string text;
        int32_t flag;
    };
    std::vector<Line> lines;

private:
    mutable std::mutex mutex_;
};

using ZeltTest::TempDir;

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

// A loopback address whose accept queue is full: a connect to it neither
// completes nor fails, so a channel started against it stays quiet.
class SilentServer {
public:
    SilentServer() {
        uint16_t port = 0;
        fd_ = listen_loopback(0, &port);
        filler_ = connect_loopback(port);
        EXPECT_GE(filler_, 0);
        entry_ = ServerEntry{"127.0.0.1", port};
    }
    ~SilentServer() {
        ::close(filler_);
        ::close(fd_);
    }
    const ServerEntry& entry() const { return entry_; }

private:
    int fd_ = -1;
    int filler_ = -1;
    ServerEntry entry_;
};

// Ends a test's link channel and waits for its worker, so that nothing the
// test owns is called after it: disconnects the client (dropping a pending
// connect's listener) and closes a channel whose handle a reset dropped.
inline void end_channels() {
    if (ZCloudClient::current()) {
        ZCloudClient::disconnect(2);
    } else {
        ConnectCallback::instance().abandon(true);
    }
    CWork::destroy(2);
    EXPECT_TRUE(CWork::wait_workers_idle(20000));
}

// end_channels() when the scope ends.
struct ChannelCleanup {
    ~ChannelCleanup() { end_channels(); }
};

}  // namespace testing_support
}  // namespace ZeltCloud
