// The version check against scripted replies: request form, reply decisions,
// updater parameters, outcome codes and the one repeat.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "launcher/version_check.h"
#include "launcher/version_reply.h"
#include "launcher/version_request.h"
#include "tests/launcher/launcher_fakes.h"

using namespace ZeltLauncher;
using namespace ZeltLauncherTest;

namespace {

// Each test builds a fresh Harness; deps() hands out pointers to its fakes plus the updater
// program path, so the fakes must outlive the check that uses them.
struct Harness {
    FakeConfig config;
    FakeHttp http;
    FakeRunner runner;
    FakeNotifier notifier;
    VersionCheckDeps deps() { return {&config, &http, &runner, &notifier, "/opt/app/update"}; }
};

// The success envelope with code 200 and message "ok". data_json is inserted as raw JSON text, so
// "null" or an object literal both work.
std::string ok_reply(const std::string& data_json) {
    return "{\"code\":200,\"message\":\"ok\",\"data\":" + data_json + "}";
}

}  // namespace

// request_type trims spaces, tabs, CR and LF from both ends. Only what is then exactly "pc" stays
// "pc"; anything else, including "PC" and "p c", becomes "pc_pre_install".
TEST(LauncherVersionRequest, TypeFollowsTrimmedSpecial) {
    const std::pair<const char*, const char*> cases[] = {
        {" pc ", "pc"}, {"pc", "pc"}, {"\tpc\r\n", "pc"}, {"preload", "pc_pre_install"},
        {"PC", "pc_pre_install"}, {"oem", "pc_pre_install"}, {"p c", "pc_pre_install"}};
    for (const auto& c : cases) EXPECT_EQ(request_type(c.first), c.second) << "[" << c.first << "]";
}

TEST(LauncherVersionRequest, SendsHeadersAndExactBody) {
    Harness h;
    h.config.values["special"] = " pc ";
    // Each scripted reply is a transport result (0 for success) paired with the body text
    // returned.
    h.http.replies = {{0, ok_reply("null")}};
    EXPECT_EQ(run_version_check(kStartByUser, h.deps()), 0);
    ASSERT_EQ(h.http.calls.size(), 1u);
    // A start by the user sends no query string, unlike the automatic start, which adds "?q=1".
    EXPECT_EQ(h.http.calls[0].url, "http://127.0.0.1:9/app-version-manage-server/version/app_check");
    // The body is compared byte for byte, so field order and the absence of spaces are part of the
    // contract.
    EXPECT_EQ(h.http.calls[0].body, "{\"type\":\"pc\",\"environment\":\"uat\",\"version\":\"3.1.0\"}");
    EXPECT_EQ(h.http.calls[0].headers,
              (std::vector<std::string>{"Accept:application/json;", "Content-Type:application/json;charset=utf-8;"}));
}

// Quotes, backslashes and control characters in the installed version must
// not break the request document.
TEST(LauncherVersionRequest, BodyStaysValidJsonForAnyVersionText) {
    // The inputs cover a quote, a trailing backslash, text that tries to close the string and add
    // a "type" key, control characters, and non-ASCII UTF-8.
    const char* versions[] = {"1.0\"beta", "C:\\x\\", "a\"}, \"type\":\"evil", "tab\tnl\n\x01", "版本 3"};
    for (const char* v : versions) {
        std::string body = request_body("pc", v);
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        Json::Value root;
        ASSERT_TRUE(r->parse(body.data(), body.data() + body.size(), &root, nullptr)) << body;
        EXPECT_EQ(root["version"].asString(), v);
        EXPECT_EQ(root["type"].asString(), "pc");
        // Exactly three members show the injected text neither added a key nor replaced "type".
        EXPECT_EQ(root.size(), 3u);
    }
}

TEST(LauncherVersionCheck, MissingConfigurationValueShowsMessageAndSendsNothing) {
    // Each missing key has its own negative outcome. The message appears once, and the check stops
    // before any request or updater run.
    const std::pair<const char*, int> cases[] = {{"appserver", -1}, {"versioncode", -2}, {"special", -3}};
    for (const auto& c : cases) {
        Harness h;
        h.config.values.erase(c.first);
        EXPECT_EQ(run_version_check(kStartByUser, h.deps()), c.second) << c.first;
        EXPECT_EQ(h.notifier.messages, std::vector<std::string>{"orrelin配置文件读出错！"});
        EXPECT_TRUE(h.http.calls.empty());
        EXPECT_TRUE(h.runner.runs.empty());
    }
}

// Replies and what the check makes of them, for a start by the user.
TEST(LauncherVersionCheck, ReplyDecisions) {
    struct Case {
        const char* name;
        std::string reply;
        int outcome;
        const char* parameters;  // nullptr: the updater is not run
        bool elevated;
    };
    // The envelope needs a numeric code 200 (a 500, text "200" or an array gives 10) and message
    // exactly "ok" ("OK" gives -5). Unparsable or over-deep text gives -7, and an empty reply
    // gives -11. An update needs forceUpdate true, "true" or "1". The package is the first
    // incrUpgradeSrc entry when the list is non-empty (a non-text entry cancels the update), else
    // src.
    const Case cases[] = {
        {"force string false", ok_reply(R"({"forceUpdate":"false","src":"http://h/p.zip"})"), 0, nullptr, false},
        {"force bool false", ok_reply(R"({"forceUpdate":false,"src":"http://h/p.zip"})"), 0, nullptr, false},
        {"force empty", ok_reply(R"({"forceUpdate":"","src":"http://h/p.zip"})"), 0, nullptr, false},
        {"force absent", ok_reply(R"({"src":"http://h/p.zip"})"), 0, nullptr, false},
        {"data null", ok_reply("null"), 0, nullptr, false},
        {"data absent", R"({"code":200,"message":"ok"})", 0, nullptr, false},
        {"no package", ok_reply(R"({"forceUpdate":"true","incrUpgradeSrc":[]})"), 0, nullptr, false},
        {"empty package", ok_reply(R"({"forceUpdate":"true","src":""})"), 0, nullptr, false},
        {"message OK", R"({"code":200,"message":"OK","data":{"forceUpdate":true,"src":"http://h/p.zip"}})", -5,
         nullptr, false},
        {"code 500", R"({"code":500,"message":"ok"})", 10, nullptr, false},
        {"code as text", R"({"code":"200","message":"ok"})", 10, nullptr, false},
        {"array document", "[1,2]", 10, nullptr, false},
        {"not json", "<html>busy</html>", -7, nullptr, false},
        {"empty reply", "", -11, nullptr, false},
        {"nested too deep", std::string(5000, '['), -7, nullptr, false},
        {"data not an object", R"({"code":200,"message":"ok","data":"update"})", 0, nullptr, false},
        {"force as object", ok_reply(R"({"forceUpdate":{},"src":"http://h/p.zip"})"), 0, nullptr, false},
        {"package not text", ok_reply(R"({"forceUpdate":true,"incrUpgradeSrc":[{}],"src":"http://h/p.zip"})"), 0,
         nullptr, false},
        {"space and upper-case ZIP",
         ok_reply(R"({"forceUpdate":"1","incrUpgradeSrc":[],"src":"http://h/pkg new.ZIP","version":"3.2"})"), 1,
         "model=1 url=http://h/pkg%20new.ZIP newver=3.2", true},
        {"empty version",
         ok_reply(R"({"forceUpdate":true,"src":"http://h/p.zip","version":""})"), 1, "model=1 url=http://h/p.zip ",
         true},
        {"incremental first",
         ok_reply(R"({"forceUpdate":true,"incrUpgradeSrc":["http://h/a.zip","http://h/b.zip"],"src":"http://h/full.exe","version":"4"})"),
         1, "model=1 url=http://h/a.zip newver=4", true},
        {"installer", ok_reply(R"({"forceUpdate":true,"src":"http://h/Setup.exe","version":"4"})"), 1,
         "model=2 url=http://h/Setup.exe", false},
        {"zip not at the end", ok_reply(R"({"forceUpdate":true,"src":"http://h/a.zip?x=1"})"), 1,
         "model=2 url=http://h/a.zip?x=1", false},
        {"tab cannot split arguments", ok_reply(R"({"forceUpdate":true,"src":"http://h/a\tmodel=4.zip"})"), 1,
         "model=1 url=http://h/a%09model=4.zip ", true},
    };
    // The launched URL has spaces and tabs percent-encoded, so it stays one argument. A URL ending
    // in ".zip" in any letter case gives model=1, elevated, with "newver=" only when a version is
    // given (else a trailing space). Any other URL, even ".zip?x=1", gives model=2, not elevated.
    // Running the updater gives outcome 1.
    for (const Case& c : cases) {
        Harness h;
        h.http.replies = {{0, c.reply}};
        EXPECT_EQ(run_version_check(kStartByUser, h.deps()), c.outcome) << c.name;
        // No parameters expected means the runner must not have been called at all.
        if (c.parameters == nullptr) {
            EXPECT_TRUE(h.runner.runs.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(h.runner.runs.size(), 1u) << c.name;
        EXPECT_EQ(h.runner.runs[0].program, "/opt/app/update") << c.name;
        EXPECT_EQ(h.runner.runs[0].parameters, c.parameters) << c.name;
        EXPECT_EQ(h.runner.runs[0].elevated, c.elevated) << c.name;
    }
}

// An automatic start adds "?q=1" to the URL and shifts the models: an installer gives 5 instead of
// 2, and an archive gives 3 instead of 1.
TEST(LauncherVersionCheck, AutomaticStartAsksWithQueryAndUsesHiddenModes) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/Setup.exe", "model=5 url=http://h/Setup.exe"},
        {"http://h/p.zip", "model=3 url=http://h/p.zip newver=9"}};
    for (const auto& c : cases) {
        Harness h;
        h.http.replies = {{0, ok_reply(std::string(R"({"forceUpdate":true,"version":"9","src":")") + c.first + "\"}")}};
        EXPECT_EQ(run_version_check(kStartAutomatic, h.deps()), 1);
        ASSERT_EQ(h.http.calls.size(), 1u);
        EXPECT_EQ(h.http.calls[0].url, "http://127.0.0.1:9/app-version-manage-server/version/app_check?q=1");
        ASSERT_EQ(h.runner.runs.size(), 1u);
        EXPECT_EQ(h.runner.runs[0].parameters, c.second);
    }
}

// An archive update counts only when the updater ends with 0 or 1; an
// installer update always ends the launcher.
TEST(LauncherVersionCheck, UpdaterExitCodeDecidesOutcome) {
    struct Case {
        const char* package;
        int exit_code;
        int outcome;
    };
    // For an archive, only exit codes 0 and 1 give outcome 1; 2, -99 and a failed start fall back
    // to 0. An installer gives 1 whatever the updater returns, even when it never started. The
    // runner is called exactly once in every case.
    const Case cases[] = {{"p.zip", 0, 1},    {"p.zip", 1, 1},      {"p.zip", 2, 0},    {"p.zip", -99, 0},
                          {"p.zip", kUpdaterNotStarted, 0},        {"s.exe", 0, 1},    {"s.exe", 7, 1},
                          {"s.exe", kUpdaterNotStarted, 1}};
    for (const Case& c : cases) {
        Harness h;
        h.runner.exit_code = c.exit_code;
        h.http.replies = {{0, ok_reply(std::string(R"({"forceUpdate":true,"src":"http://h/)") + c.package + "\"}")}};
        EXPECT_EQ(run_version_check(kStartByUser, h.deps()), c.outcome) << c.package << " " << c.exit_code;
        EXPECT_EQ(h.runner.runs.size(), 1u);
    }
}

// The check is repeated once after 10 and after codes below -10; the second
// outcome is kept.
TEST(LauncherVersionCheck, RetriesOnceForServiceCodeAndTransportFailures) {
    struct Case {
        std::pair<int, std::string> first;
        std::pair<int, std::string> second;
        size_t requests;
        int outcome;
    };
    const std::string fail_code = R"({"code":503,"message":"ok"})";
    // Outcome 10 and codes below -10 (here -11 for an empty body, and -21, -23 and -119 from
    // transport) trigger one more request. Outcomes 0, -5 and -7 end the check after one. The
    // second outcome stands even when it fails again: 503 twice gives 10, and -119 then -22 gives
    // -22.
    const Case cases[] = {
        {{0, fail_code}, {0, ok_reply("null")}, 2, 0},
        {{0, fail_code}, {0, fail_code}, 2, 10},
        {{-21, ""}, {-21, ""}, 2, -21},
        {{-23, ""}, {0, ok_reply("null")}, 2, 0},
        {{-119, ""}, {-22, ""}, 2, -22},
        {{0, ""}, {0, ok_reply("null")}, 2, 0},
        {{0, "not json"}, {0, ok_reply("null")}, 1, -7},
        {{0, R"({"code":200,"message":"no"})"}, {0, ok_reply("null")}, 1, -5},
        {{0, ok_reply("null")}, {0, fail_code}, 1, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        h.http.replies = {c.first, c.second};
        EXPECT_EQ(run_version_check_with_retry(kStartByUser, h.deps()), c.outcome) << c.first.second;
        EXPECT_EQ(h.http.calls.size(), c.requests) << c.first.second;
    }
}

// -1 is not below -10, so there is one attempt, and the single message confirms no retry happened.
TEST(LauncherVersionCheck, MissingConfigurationIsNotRetried) {
    Harness h;
    h.config.values.erase("appserver");
    EXPECT_EQ(run_version_check_with_retry(kStartByUser, h.deps()), -1);
    EXPECT_EQ(h.notifier.messages.size(), 1u);
}

// Damaged replies (bytes flipped, cut, repeated) end in an outcome code, never
// in an exception or a crash.
TEST(LauncherVersionReply, DamagedRepliesGiveOutcomes) {
    // The base reply has an incremental archive URL with a space and an installer src, so many
    // edits still reach the update path and its URL encoding.
    const std::string base =
        R"({"code":200,"message":"ok","data":{"forceUpdate":true,"incrUpgradeSrc":["http://h/a b.zip"],"src":"http://h/s.exe","version":"3.2"}})";
    const char alphabet[] = "{}[]\":,0123456789.-etrufalsn \\u\x80\xff";
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator keeps every run's edits the same. The comma
    // operator stores the new seed and returns it shifted right by 8, dropping the weakest low
    // bits.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    for (int i = 0; i < 3000; ++i) {
        std::string body = base;
        // Each body gets one to six edits: replace a byte from the alphabet, erase up to 8 bytes,
        // or insert a copy of up to 12 bytes taken from elsewhere in the body.
        int edits = 1 + static_cast<int>(next() % 6);
        // Stopping on an empty body keeps every "% body.size()" from dividing by zero.
        for (int e = 0; e < edits && !body.empty(); ++e) {
            size_t at = next() % body.size();
            switch (next() % 3) {
            case 0: body[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
            case 1: body.erase(at, 1 + next() % 8); break;
            default: body.insert(at, body.substr(next() % body.size(), 1 + next() % 12)); break;
            }
        }
        ReplyDecision d;
        // evaluate_reply is the decision step alone, with no request or updater run, so thousands
        // of bodies stay fast.
        ASSERT_NO_THROW(d = evaluate_reply(body, kStartByUser)) << body;
        // When an update is decided, the URL must still carry no raw space and the mode must be
        // one of the two user-start modes. Otherwise the outcome must be one of the codes a reply
        // can yield.
        if (d.update) {
            EXPECT_EQ(d.package_url.find(' '), std::string::npos) << body;
            EXPECT_TRUE(d.mode == kModeArchive || d.mode == kModeInstaller) << body;
        } else {
            const int known[] = {0, 10, -5, -7, -11};
            EXPECT_NE(std::find(std::begin(known), std::end(known), d.outcome), std::end(known)) << body;
        }
    }
}
