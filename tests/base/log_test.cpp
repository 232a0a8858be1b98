/*
 * Tests of the logging hook and of a few base helpers: the message record's defaults, the driven
 * clock and the MD5 digest. `set_log_config` installs a level and a listener that every log line
 * then reaches, so each log test configures it first and the fixture undoes it afterwards. The MD5
 * cases are built once and shared by the fixed-digest test and by the test that hashes them on
 * four threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/base/md5.h"
#include "imlib/base/types.h"

namespace ZeltCloud {
namespace {

struct CollectingLog : LogInfoListener {
    std::vector<std::pair<std::string, int32_t>> lines;
    void onLog(std::string line, int32_t flag) override { lines.emplace_back(std::move(line), flag); }
};

class LogTest : public ::testing::Test {
protected:
    // The sink is a member that dies with the fixture, so the listener pointer must be cleared
    // here or later logging would reach a destroyed object.
    void TearDown() override { set_log_config(0, nullptr); }
    CollectingLog sink;
};

TEST_F(LogTest, LevelSelectsWriters) {
    struct Case {
        int32_t level;
        size_t expected;  // lines delivered of one level-1 and one level-2 line
    };
    // Level 0 delivers neither line, level 1 delivers one and level 2 delivers both; the sink is
    // cleared per case, so the checks after the loop see only the level 2 case.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
        sink.lines.clear();
        set_log_config(c.level, &sink);
        zc_log1("P-reason-C;;;%s;;;parameter invalid", "init");
        zc_log2("P-reason-C;;;%s;;;db not open", "conv");
        EXPECT_EQ(sink.lines.size(), c.expected) << "level " << c.level;
    }
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0].first, "P-reason-C;;;init;;;parameter invalid");
    EXPECT_EQ(sink.lines[0].second, 1);
    EXPECT_EQ(sink.lines[1].first, "P-reason-C;;;conv;;;db not open");
    // At level 2 a `zc_log1` line arrives with flag 1 and a `zc_log2` line with flag 0.
    EXPECT_EQ(sink.lines[1].second, 0);
}

TEST_F(LogTest, LongLineIsCutAt1024Characters) {
    set_log_config(2, &sink);
    std::string detail(3000, 'x');
    zc_log1("P-reason-C;;;t;;;%s", detail.c_str());
    ASSERT_EQ(sink.lines.size(), 1u);
    // 17 prefix characters plus 3000 'x' make 3017 characters, and only the first 1024 survive, so
    // the cut falls at the end and the prefix stays whole.
    EXPECT_EQ(sink.lines[0].first.size(), 1024u);
    EXPECT_EQ(sink.lines[0].first.substr(0, 17), "P-reason-C;;;t;;;");
}

// Lines built with the prefix helpers are byte for byte the lines the
// listener has always received.
TEST_F(LogTest, PrefixHelpersBuildTheExactLines) {
    set_log_config(2, &sink);
    // The prefix macros paste a string literal before the format, as the expected lines show:
    // "P-reason-C;;;open_db;;;" plus the format; `zc_log_reason` takes the level first and yields
    // the same line a reason prefix would.
    zc_log1(ZC_LOG_REASON("open_db") "path too long:%zu", static_cast<size_t>(300));
    zc_log1(ZC_LOG_CODE("disconnect") "%d", 30011);
    zc_log2(ZC_LOG_MORE("step") "%d;;;%s", 13, "database or disk is full");
    zc_log1(ZC_LOG_REASON("send_msg") "listener NULL");
    zc_log_reason(1, "del_msg", "parameter invalid");
    zc_log_reason(2, "conv", "db not open");
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"P-reason-C;;;open_db;;;path too long:300", 1},
        {"P-code-C;;;disconnect;;;30011", 1},
        {"P-more-C;;;step;;;13;;;database or disk is full", 0},
        {"P-reason-C;;;send_msg;;;listener NULL", 1},
        {"P-reason-C;;;del_msg;;;parameter invalid", 1},
        {"P-reason-C;;;conv;;;db not open", 0},
    };
    EXPECT_EQ(sink.lines, expected);
}

TEST_F(LogTest, NoListenerNoCrash) {
    set_log_config(2, nullptr);
    // Passes as long as logging at level 2 with no listener does not crash.
    zc_log1("P-code-C;;;disconnect;;;%d", 0);
}

TEST(MessageRecordTest, NewRecordDefaults) {
    MessageRecord r;
    EXPECT_EQ(r.message_id, -1);
    EXPECT_EQ(r.send_status, 10);
    EXPECT_TRUE(r.target_id.empty());
    EXPECT_EQ(r.send_time, 0);
}

TEST(ClockTest, ManualClockMovesOnlyWhenAdvanced) {
    // The clock starts at 5,000,000 ms with a tick of 100; after 181,000 ms the tick is 181,100
    // and `now_s` truncates 5,181,000 ms to 5181.
    ManualClock manual(5000000, 100);
    ScopedClock scoped(&manual);
    EXPECT_EQ(clock().now_ms(), 5000000);
    EXPECT_EQ(clock().now_s(), 5000);
    manual.advance(181000);
    EXPECT_EQ(clock().tick_ms(), 181100);
    EXPECT_EQ(clock().now_s(), 5181);
}

struct Md5Case {
    std::string text;
    const char* hex;
};

const std::vector<Md5Case>& md5_cases() {
    static const std::vector<Md5Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"ab", "187ef4436122d1cc2f40dc2b92f0eba0"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},  // many blocks
    };
    // Built once in a function-local static, so the four threads of the later test read the same
    // cases without building them again.
    static const std::vector<Md5Case> all = [] {
        // Lengths around the block and padding boundaries (byte i is (7i + 3) mod 256).
        std::vector<Md5Case> c = cases;
        const std::pair<size_t, const char*> edges[] = {
            {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
            {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
            {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
            {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
            {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
        };
        for (const auto& e : edges) {
            std::string text(e.first, '\0');
            // For example byte 0 is 3, byte 1 is 10 and byte 37 is 262 mod 256 = 6, so the text is
            // never one byte repeated.
            for (size_t i = 0; i < e.first; ++i) text[i] = static_cast<char>((i * 7 + 3) % 256);
            c.push_back({text, e.second});
        }
        return c;
    }();
    return all;
}

TEST(Md5Test, KnownDigests) {
    for (const Md5Case& c : md5_cases()) {
        EXPECT_EQ(md5_hex(c.text), c.hex) << c.text.size() << " bytes";
        // The buffer holds exactly the digest characters with no terminator, hence the string
        // built with an explicit length.
        char hex[kMd5HexLength];
        ASSERT_TRUE(md5_hex_into(c.text.data(), c.text.size(), hex));
        EXPECT_EQ(std::string(hex, kMd5HexLength), c.hex);
    }
}

// Each thread reuses its own digest state: digests of different lengths in a
// row, on several threads at once, never carry anything from one to the next.
TEST(Md5Test, RepeatedDigestsOnSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int round = 0; round < 200; ++round) {
                // The index (round + t) mod 13 starts each thread on a different case and changes
                // the length every round.
                const Md5Case& c = md5_cases()[static_cast<size_t>(round + t) % md5_cases().size()];
                if (md5_hex(c.text) != c.hex) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ZeltCloud
