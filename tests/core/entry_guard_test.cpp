// The guard frame: steps L, P, C, D run in this order, the first failure is
// reported once (through the listener when there is one, else as a log line)
// and the body runs only when every step passed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imlib/core/client.h"
#include "imlib/core/entry_guard.h"
#include "imlib/storage/im_database.h"
#include "tests/core/client_test_support.h"

namespace ZeltCloud {
namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

// Records each (status, value) pair the guard reports. The value is the BizResult given to
// listener(), 101 here.
struct BizRecorder : BizAckListener {
    std::vector<std::pair<int32_t, int32_t>> results;
    void result(int32_t status, int32_t value) override { results.push_back({status, value}); }
};

// Entry points made only of the guard and a body that answers 7.
int32_t probe_with_listener(BizAckListener* listener, bool params_ok) {
    // The steps are chained in the order L, P, C, D. When any step fails, run returns -1 instead
    // of calling the body.
    return EntryGuard("probe")
        .listener(listener, guard_report::BizResult{101})
        .check(params_ok)
        .client()
        .database()
        .run(-1, [](ZCloudClient&) { return 7; });
}
int32_t probe_without_listener(bool params_ok) {
    // Has no listener step, so every failure can only be logged.
    return EntryGuard("probe").check(params_ok).client().database().run(-1, [](ZCloudClient&) { return 7; });
}

TEST(EntryGuardTest, StepsRunInOrderAndReportTheFirstFailure) {
    LogCapture log;
    TempDir dir;
    BizRecorder listener;
    struct Case {
        const char* name;
        bool initialised;   // state before the call (the table only moves forward)
        bool database_open;
        bool with_listener;
        bool listener_null;
        bool params_ok;
        int32_t answer;
        int32_t reported;   // code given to the listener, 0 for none
        const char* line;   // the one line the guard writes, or null
        int line_level;
    };
    // The order matters: the first five cases need an uninitialised client, the next two an
    // initialised one with a closed database, and the last two an open database.
    const Case cases[] = {
        {"null listener wins over bad parameters", false, false, true, true, false, -1, 0,
         "P-reason-C;;;probe;;;listener NULL", 1},
        {"bad parameters before uninitialised", false, false, true, false, false, -1, 33003, nullptr, 0},
        {"uninitialised", false, false, true, false, true, -1, 33001, nullptr, 0},
        {"bad parameters, no listener", false, false, false, false, false, -1, 0,
         "P-reason-C;;;probe;;;parameter invalid", 1},
        {"uninitialised, no listener", false, false, false, false, true, -1, 0,
         "P-reason-C;;;probe;;;client uninitialized", 1},
        {"database closed", true, false, true, false, true, -1, 0, "P-reason-C;;;probe;;;db not open", 2},
        {"database closed, no listener", true, false, false, false, true, -1, 0,
         "P-reason-C;;;probe;;;db not open", 2},
        {"everything holds", true, true, true, false, true, 7, 0, nullptr, 0},
        {"bad parameters with the database open", true, true, false, false, false, -1, 0,
         "P-reason-C;;;probe;;;parameter invalid", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Initialising and opening happen on the first case that wants them and are never undone.
        // That is why the table only moves forward.
        if (c.initialised && !ZCloudClient::current()) {
            ASSERT_NE(ZCloudClient::init("key", "app", "dev", dir.path().c_str()), nullptr);
        }
        if (c.database_open && !ImDatabase::instance().is_open()) {
            // check_user("u1") is the call that opens the per-user database here.
            ASSERT_TRUE(ZCloudClient::instance().check_user("u1"));
        }
        log.lines.clear();
        listener.results.clear();

        const int32_t answer = c.with_listener
                                   ? probe_with_listener(c.listener_null ? nullptr : &listener, c.params_ok)
                                   : probe_without_listener(c.params_ok);
        EXPECT_EQ(answer, c.answer);
        // Per the table, parameter and client failures go to a non-null listener with no log line.
        // A closed database is logged at level 2 even when a listener is present.
        if (c.reported) {
            ASSERT_EQ(listener.results.size(), 1u);
            EXPECT_EQ(listener.results[0].first, c.reported);
            EXPECT_EQ(listener.results[0].second, 101);
        } else {
            EXPECT_TRUE(listener.results.empty());
        }
        std::vector<std::string> guard_lines;
        for (const auto& line : log.lines)
            if (line.text.rfind("P-reason-C;;;probe;;;", 0) == 0) guard_lines.push_back(line.text);
        if (c.line) {
            ASSERT_EQ(guard_lines.size(), 1u);
            EXPECT_EQ(guard_lines[0], c.line);
            EXPECT_EQ(log.level_of(c.line), c.line_level);
        } else {
            // gtest evaluates the streamed guard_lines[0] only when the expectation fails, which
            // is when the vector is not empty.
            EXPECT_TRUE(guard_lines.empty()) << guard_lines[0];
        }
    }
}

TEST(EntryGuardTest, TextChecks) {
    const std::string at_limit(kMaxTargetIdBytes, 'a');
    const std::string over_limit(kMaxTargetIdBytes + 1, 'a');
    struct Case {
        const char* text;
        bool target;
    };
    // Null and empty are refused, and so is one byte past kMaxTargetIdBytes. Exactly
    // kMaxTargetIdBytes is accepted.
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"a", true}, Case{at_limit.c_str(), true},
                          Case{over_limit.c_str(), false}}) {
        EXPECT_EQ(target_ok(c.text), c.target) << (c.text ? c.text : "(null)");
    }
    // With a last argument of 3, the empty text passes and the four-character text is refused.
    EXPECT_TRUE(text_ok("", 0, 3));
    EXPECT_FALSE(text_ok("abcd", 0, 3));
}

}  // namespace
}  // namespace ZeltCloud
