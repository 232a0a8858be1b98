// The protobuf library's own complaints about a malformed server message go
// to the client log, at most so many a minute, and never to standard error.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/protocol/pb_log.h"

namespace ZeltCloud {
namespace {

struct ProtobufLines : LogInfoListener {
    std::mutex mutex;
    std::vector<std::string> lines;
    void onLog(std::string line, int32_t) override {
        if (line.find(";;;protobuf;;;") == std::string::npos) return;
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }
};

TEST(PbLogTest, MalformedTextFromTheServerIsLoggedRateLimitedNotPrinted) {
    ManualClock clock;
    ScopedClock scoped(&clock);
    ProtobufLines log;
    set_log_config(2, &log);
    PbEnvironment env;
    ASSERT_TRUE(env.register_csmsg());
    // NotifyMsg with type 1 and a chrmId whose bytes are not UTF-8.
    const std::string body("\x08\x01\x1a\x02\xff\xfe", 6);
    const auto* data = reinterpret_cast<const uint8_t*>(body.data());

    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i) env.new_reader("NotifyMsg", data, body.size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(log.count(), size_t(kPbLogLinesPerMinute));
    EXPECT_NE(log.lines[0].find("UTF-8"), std::string::npos) << log.lines[0];

    // A minute later lines pass again, the first telling how many were dropped.
    clock.advance(60000);
    env.new_reader("NotifyMsg", data, body.size());
    ASSERT_EQ(log.count(), size_t(kPbLogLinesPerMinute) + 2);
    EXPECT_EQ(log.lines[kPbLogLinesPerMinute],
              "P-reason-C;;;protobuf;;;dropped:" + std::to_string(100 - kPbLogLinesPerMinute));
    set_log_config(0, nullptr);
}

}  // namespace
}  // namespace ZeltCloud
