// The launcher's whole pass with recording fakes for HTTP, programs and
// messages, over a scratch application folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include "launcher/launcher_flow.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/oslayer/signing_support.h"
#include "tests/launcher/temp_folder.h"

using namespace ZeltLauncher;
using namespace ZeltLauncherTest;
using ZeltTest::TestKeys;

namespace {

class LauncherFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // Saves the working folder for TearDown to restore, so a folder change made by the flow
        // cannot leak into later tests.
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        saved_cwd_ = buf;
        // The manifest lists the one library written below, so the checks pass unless a test
        // spoils the folder.
        write_file(app_.path() + "install.manifest", "libzelt.so\n");
        for (const char* f : {"TarvekOrrelin", "libzelt.so", "TarvekOrrelinLauncher"}) {
            write_file(app_.path() + f, f);
            ASSERT_TRUE(keys_.sign(app_.path() + f));
        }
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_cwd_.c_str()), 0); }

    int run(std::vector<std::string> args = {}) {
        // Built on each call from the fixture's folder and key; tests that need a spoiled copy
        // build their own context instead.
        LauncherContext ctx{std::move(args), app_.path(), app_.path(), app_.path() + "TarvekOrrelinLauncher",
                            keys_.public_key};
        // The last member is a callback that answers false for every ProductRow.
        LauncherServices s{&config_, &http_, &runner_, &notifier_, [](const ProductRow&) { return false; }};
        return run_launcher_flow(ctx, s);
    }
    void reply_with_package(const std::string& package) {
        // A forced update to version 5.0 whose src ends with the package name; tests pass .zip or
        // Setup.exe names, and the outcomes below differ by that kind.
        http_.replies = {{0, R"({"code":200,"message":"ok","data":{"forceUpdate":"true","version":"5.0","src":"http://127.0.0.1:1/)" +
                                 package + "\"}}"}};
    }
    bool app_started() const { return !runner_.starts.empty(); }

    TempFolder app_;
    TestKeys keys_;
    FakeConfig config_;
    FakeHttp http_;
    FakeRunner runner_;
    FakeNotifier notifier_;
    std::string saved_cwd_;
};

}  // namespace

TEST_F(LauncherFlow, NoUpdateStartsApplicationFromItsFolder) {
    http_.replies = {{0, R"({"code":200,"message":"ok","data":null})"}};
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(runner_.starts.size(), 1u);
    EXPECT_EQ(runner_.starts[0].first, app_.path() + "TarvekOrrelin");
    EXPECT_EQ(runner_.starts[0].second, app_.path());
    EXPECT_TRUE(runner_.runs.empty());
    EXPECT_TRUE(notifier_.messages.empty());
    // A plain start writes startModel 0 as the first entry of instList.txt.
    EXPECT_EQ(read_file(app_.path() + "instList.txt").substr(0, 17), "[{\"startModel\":0}");
}

// What the updater's exit code means for the launcher, by package kind.
TEST_F(LauncherFlow, UpdateOutcomes) {
    struct Case {
        const char* package;
        int updater_exit;
        int launcher_exit;
        bool app_started;
    };
    // For a zip, updater exit 0 or 1 ends the launcher with 1 and starts nothing, while 2 or
    // kUpdaterNotStarted falls back to starting the installed application and 0. For Setup.exe
    // every updater outcome ends with 1 and no start.
    const Case cases[] = {{"p.zip", 0, 1, false},  {"p.zip", 1, 1, false},   {"p.zip", 2, 0, true},
                          {"p.zip", kUpdaterNotStarted, 0, true},             {"Setup.exe", 0, 1, false},
                          {"Setup.exe", 2, 1, false}, {"Setup.exe", kUpdaterNotStarted, 1, false}};
    for (const Case& c : cases) {
        // A fresh runner per case, so runs.size() counts only this case's updater run.
        runner_ = FakeRunner();
        runner_.exit_code = c.updater_exit;
        reply_with_package(c.package);
        EXPECT_EQ(run(), c.launcher_exit) << c.package << " " << c.updater_exit;
        EXPECT_EQ(app_started(), c.app_started) << c.package << " " << c.updater_exit;
        ASSERT_EQ(runner_.runs.size(), 1u);
        EXPECT_EQ(runner_.runs[0].program, app_.path() + "update");
    }
}

TEST_F(LauncherFlow, AutomaticStartReachesReportAndUpdateMode) {
    runner_.exit_code = 0;
    reply_with_package("p.zip");
    EXPECT_EQ(run({"-as"}), 1);
    // With -as and a zip the updater gets model=3, space-separated key=value pairs, while
    // instList.txt records startModel 5.
    EXPECT_EQ(runner_.runs[0].parameters, "model=3 url=http://127.0.0.1:1/p.zip newver=5.0");
    EXPECT_EQ(read_file(app_.path() + "instList.txt").substr(0, 17), "[{\"startModel\":5}");
}

TEST_F(LauncherFlow, ServiceDownStillStartsAfterOneRepeat) {
    // Because the last reply repeats, both attempts get -23; a count of exactly two shows one
    // repeat before the launcher gives up on the check and starts the application.
    http_.replies = {{-23, ""}};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(http_.calls.size(), 2u);
    EXPECT_TRUE(app_started());
}

TEST_F(LauncherFlow, MissingConfigurationShowsMessageAndStillStarts) {
    // base_value now returns "" for versioncode; the launcher shows exactly one message and still
    // exits 0 with the application started.
    config_.values.erase("versioncode");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(notifier_.messages, std::vector<std::string>{"orrelin配置文件读出错！"});
    EXPECT_TRUE(app_started());
}

TEST_F(LauncherFlow, FailedChecksShowMessageAndStartNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
        int exit_code;
        const char* message;
    };
    // Exit codes: -31 for an unlisted library, -32 for a missing manifest, -41 for a bad
    // signature, -42 for an unreadable signature; the two foreign-library codes share one message.
    const Case cases[] = {
        {"unknown library", [](const std::string& d) { write_file(d + "libhook.so", "x"); }, -31,
         "发现未知文件，请卸载后重新安装"},
        {"no manifest", [](const std::string& d) { std::remove((d + "install.manifest").c_str()); }, -32,
         "发现未知文件，请卸载后重新安装"},
        {"bad signature", [](const std::string& d) { write_file(d + "TarvekOrrelin", "patched"); }, -41,
         "签名验证未通过，请卸载后重新安装"},
        {"unreadable signature",
         [](const std::string& d) {
             std::remove((d + "libzelt.so.sig").c_str());
             std::filesystem::create_directory(d + "libzelt.so.sig");
         },
         -42, "签名验证出错，请卸载后重新安装"},
    };
    for (const Case& c : cases) {
        // Each case spoils its own copy and uses its own runner and notifier, so messages and
        // starts stay per case; http_ is shared, hence the reply reset below.
        TempFolder app;
        for (const auto& e : std::filesystem::directory_iterator(app_.path())) {
            std::filesystem::copy_file(e.path(), app.path() + e.path().filename().string());
        }
        c.spoil(app.path());
        FakeRunner runner;
        FakeNotifier notifier;
        http_.replies = {{0, R"({"code":200,"message":"ok","data":null})"}};
        LauncherContext ctx{{}, app.path(), app.path(), app.path() + "TarvekOrrelinLauncher", keys_.public_key};
        LauncherServices s{&config_, &http_, &runner, &notifier, [](const ProductRow&) { return false; }};
        EXPECT_EQ(run_launcher_flow(ctx, s), c.exit_code) << c.name;
        EXPECT_EQ(notifier.messages, std::vector<std::string>{c.message}) << c.name;
        EXPECT_TRUE(runner.starts.empty()) << c.name;
    }
}

TEST_F(LauncherFlow, UpdateEndsBeforeTheChecks) {
    // An unlisted library is present, yet the forced update ends with 1 and shows no message, so
    // the update step runs and ends the pass before the installation checks.
    write_file(app_.path() + "libhook.so", "x");
    runner_.exit_code = 0;
    reply_with_package("p.zip");
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(notifier_.messages.empty());
}
