#include "updater/updater_flow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>

#include <gtest/gtest.h>

#include "devserver/http/http_server.h"
#include "oslayer/ini_file.h"
#include "tests/oslayer/signing_support.h"
#include "tests/oslayer/small_disk.h"
#include "tests/oslayer/temp_dir.h"
#include "tests/updater/zip_builder.h"
#include "updater/package_signature.h"
#include "updater/version_record.h"

using namespace ZeltUpdate;
using ZeltDev::HttpReply;
using ZeltDev::HttpServer;
using ZeltTest::read_all;
using ZeltTest::TempDir;
using ZeltTest::write_all;
namespace fs = std::filesystem;

namespace {

struct Started {
    std::string verb, program, parameters, folder;
};

class Flow : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(v);
        fs::create_directories(app_);
        fs::create_directories(temp_);
        ASSERT_TRUE(server_.start());
        view_.set_status_hook([this](const std::string& s) { statuses_.push_back(s); });
    }

    // Runs the updater with `args` and returns its exit code.
    int run(const std::vector<std::string>& args) {
        UpdaterEnv env;
        env.install_dir = app_;
        env.temp_dir = temp_;
        env.list_dir = app_;
        env.registry = &registry_;
        env.view = &view_;
        env.public_key = keys_.public_key;
        env.start_program = [this](const std::string& verb, const std::string& program, const std::string& params,
                                   const std::string& folder) {
            started_.push_back({verb, program, params, folder});
            return true;
        };
        env.wait_for_user = [this](UpdateView& v) {
            EXPECT_TRUE(v.waiting());
            ++waits_;
            v.run_now = run_now_;
            v.confirm();
        };
        Updater updater(parse_command_line(args), env);
        return updater.run();
    }

    std::string ini(const char* key) { return ZeltOs::ini_read(app_ + "/kesh.ini", "update", key, "<none>"); }
    void set_ini(const char* key, const std::string& value) {
        ASSERT_TRUE(ZeltOs::ini_write(app_ + "/kesh.ini", "update", key, value));
    }
    // Serves `bytes` at `path` and their signature at `path`.sig.
    std::string serve_signed(const std::string& path, const std::string& bytes) {
        server_.set_reply(path, HttpReply::text(200, bytes));
        server_.set_reply(path + ".sig", HttpReply::text(200, keys_.signature(bytes)));
        return server_.url(path);
    }
    std::string serve_zip(const std::string& path, const std::vector<ZeltTest::ZipEntry>& entries) {
        std::string file = dir_ / "served.zip";
        EXPECT_TRUE(ZeltTest::make_zip(file, entries));
        return serve_signed(path, read_all(file));
    }
    size_t count_temp_files() {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(temp_)) n += e.is_regular_file();
        return n;
    }

    ZeltTest::TestKeys keys_;
    TempDir dir_;
    std::string app_ = dir_ / "app";
    std::string temp_ = dir_ / "temp";
    ZeltOs::Registry registry_{dir_ / "registry"};
    HttpServer server_;
    UpdateView view_;
    std::vector<std::string> statuses_;
    std::vector<Started> started_;
    int waits_ = 0;
    bool run_now_ = true;
};

}  // namespace

TEST(CommandLine, ModesAndValidity) {
    struct Case {
        std::vector<std::string> args;
        bool valid;
        int mode;
    } cases[] = {
        {{}, false, 0},
        {{"model=1"}, false, 1},
        {{"model=4"}, true, 4},
        {{"model=1", "url=http://h/a.zip"}, true, 1},
        {{"url=http://h/a.exe", "junk", "model=5"}, true, 5},
        {{"model=6", "url=http://h/a.zip"}, false, 6},
        {{"Model=1", "url=http://h/a.zip"}, false, 0},  // prefixes are case-sensitive
        {{"model=2", "url=x", "model=3"}, true, 3},     // a later argument wins
        {{"model=2", "url="}, false, 2},
        {{"model=3x", "url=u"}, true, 3},               // converted like atoi
    };
    for (const Case& c : cases) {
        Options o = parse_command_line(c.args);
        EXPECT_EQ(c.valid, is_valid(o)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(c.mode, o.mode) << ::testing::PrintToString(c.args);
    }
    Options o = parse_command_line({"x", "newver=2.0", "dlfn=list.txt", "url=http://h/a b"});
    EXPECT_EQ("2.0", o.new_version);
    EXPECT_EQ("list.txt", o.list_file);
    EXPECT_EQ("http://h/a b", o.url);
    EXPECT_EQ("dl.txt", parse_command_line({"model=4"}).list_file);
}

TEST_F(Flow, InvalidCommandLineIsRecorded) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"model=1"}}) {
        EXPECT_EQ(-99, run(args));
        EXPECT_EQ("-99", ini("ret"));
        EXPECT_EQ("参数错", ini("retinfo"));
    }
    EXPECT_EQ(0u, server_.request_count());
}

TEST_F(Flow, DownloadAttemptsFollowDownloadRetry) {
    struct Case {
        const char* retry;
        size_t attempts;
    } cases[] = {{"0", 1}, {"3", 4}, {"-2", 1}, {nullptr, 2}};
    for (const Case& c : cases) {
        if (c.retry) set_ini("downloadretry", c.retry);
        else fs::remove(app_ + "/kesh.ini");
        const size_t before = server_.request_count();
        statuses_.clear();
        EXPECT_EQ(-4, run({"model=1", "url=" + server_.url("/missing.zip")}));
        EXPECT_EQ(c.attempts, server_.request_count() - before) << (c.retry ? c.retry : "default");
        EXPECT_EQ("-2", ini("ret"));
        EXPECT_EQ("更新失败～[errCode=-4]", ini("retinfo"));
        EXPECT_EQ(c.attempts, size_t(std::count(statuses_.begin(), statuses_.end(), "重新下载中，请稍后...")));
        EXPECT_EQ(0u, count_temp_files());
        EXPECT_EQ(ViewState::Failure, view_.state.load());
    }
}

TEST_F(Flow, ModeFourInstallsEachListedArchiveInTurn) {
    std::string list;
    for (int i = 1; i <= 3; ++i) {
        std::string n = std::to_string(i);
        list += serve_zip("/p" + n + ".zip", {{"file" + n + ".txt", "content " + n}, {"common.txt", n}}) + "  \n\n";
    }
    write_all(app_ + "/packages.txt", list);
    EXPECT_EQ(0, run({"model=4", "dlfn=packages.txt"}));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ("content " + std::to_string(i), read_all(app_ + "/file" + std::to_string(i) + ".txt"));
    EXPECT_EQ("3", read_all(app_ + "/common.txt"));
    std::vector<std::string> downloads;
    for (const std::string& s : statuses_)
        if (s.find("正在下载中") != std::string::npos) downloads.push_back(s);
    EXPECT_EQ((std::vector<std::string>{"(1/3)正在下载中，请稍后...", "(2/3)正在下载中，请稍后...",
                                        "(3/3)正在下载中，请稍后..."}),
              downloads);
    EXPECT_EQ("0", ini("ret"));
    EXPECT_EQ(1, waits_);
    EXPECT_EQ(0u, count_temp_files());
}

TEST_F(Flow, ModeFourListProblems) {
    // Missing list, then a list of blanks.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) write_all(app_ + "/dl.txt", "  \n\t\n");
        EXPECT_EQ(-40, run({"model=4"}));
        EXPECT_EQ("-40", ini("ret"));
        EXPECT_EQ("更新失败～[errCode=-40]", ini("retinfo"));
    }
    // An unpacking failure does not stop the packages that follow; the last one's result counts.
    serve_signed("/bad.zip", "not a zip");
    const std::string good = serve_zip("/good.zip", {{"g.txt", "g"}});
    write_all(app_ + "/dl.txt", server_.url("/bad.zip") + "\n" + good + "\n");
    EXPECT_EQ(0, run({"model=4"}));
    EXPECT_EQ("g", read_all(app_ + "/g.txt"));
    write_all(app_ + "/dl.txt", good + "\n" + server_.url("/bad.zip") + "\n");
    EXPECT_EQ(-21, run({"model=4"}));
    EXPECT_EQ("-21", ini("ret"));
    EXPECT_EQ("更新失败～[errCode=-21]", ini("retinfo"));
}

TEST_F(Flow, FailedInstallRecordsItsFinalCodeLast) {
    // The trial unpack succeeds; the install fails on "conf", a file here and
    // a folder in the archive, after "main.js" was replaced.
    write_all(app_ + "/main.js", "v1");
    write_all(app_ + "/conf", "c1");
    const std::string url = serve_zip("/p.zip", {{"main.js", "v2"}, {"conf/", ""}, {"conf/c.json", "c2"}});
    EXPECT_EQ(-4, run({"model=1", "url=" + url}));
    EXPECT_EQ("-4", ini("ret"));  // not the trial's 0
    EXPECT_EQ("更新失败～[errCode=-4]", ini("retinfo"));
    EXPECT_EQ("v1", read_all(app_ + "/main.js"));
    EXPECT_EQ("c1", read_all(app_ + "/conf"));
    EXPECT_EQ(ViewState::Failure, view_.state.load());
}

TEST_F(Flow, FullDiskStillRecordsTheFinalCode) {
    ZeltTest::SmallDisk disk(app_, 128 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "mounting a small disk is not permitted here";
    write_all(app_ + "/main.js", "v1");
    write_all(app_ + "/kesh.ini", "[update]\nret=-1\nretinfo=\n");
    disk.fill("filler");
    const std::string url = serve_zip("/p.zip", {{"main.js", std::string(1 << 20, '\0')}});
    EXPECT_EQ(-28, run({"model=3", "url=" + url}));
    EXPECT_EQ("-28", ini("ret"));  // not a stale "-1"
    EXPECT_EQ("更新失败～[errCode=-28]", ini("retinfo"));
    EXPECT_EQ("v1", read_all(app_ + "/main.js"));
}

TEST(PackageList, KeepsAtMost128Addresses) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 130; ++i) text += "http://h/" + std::to_string(i) + ".zip \r\n";
    write_all(dir / "dl.txt", text);
    std::vector<std::string> list;
    ASSERT_TRUE(load_package_list(dir / "dl.txt", &list));
    ASSERT_EQ(kMaxPackages, list.size());
    EXPECT_EQ("http://h/0.zip", list.front());
    EXPECT_EQ("http://h/127.zip", list.back());
    EXPECT_FALSE(load_package_list(dir / "none.txt", &list));
}

TEST_F(Flow, HiddenModeThreeEndsWithTheDownloadResult) {
    set_ini("downloadretry", "0");
    set_ini("run", "/opt/never");
    EXPECT_EQ(-1, run({"model=3", "url=ftp://127.0.0.1/a.zip"}));
    EXPECT_EQ("-2", ini("ret"));
    EXPECT_EQ("更新失败～[errCode=-1]", ini("retinfo"));
    EXPECT_EQ(0, waits_);
    EXPECT_TRUE(started_.empty());
}

TEST_F(Flow, InstallerModesStartTheProgramAndEnd) {
    for (int mode : {2, 5}) {
        started_.clear();
        serve_signed("/setup.exe", "#!/bin/sh\nexit 0\n");
        EXPECT_EQ(0, run({"model=" + std::to_string(mode), "url=" + server_.url("/setup.exe")}));
        ASSERT_EQ(1u, started_.size());
        const Started& s = started_[0];
        EXPECT_EQ("open", s.verb);
        EXPECT_EQ("/veryauto=true", s.parameters);
        EXPECT_EQ(temp_ + "/", s.folder);
        EXPECT_EQ(0u, s.program.find(temp_ + "/"));
        EXPECT_EQ(".exe", s.program.substr(s.program.size() - 4));
        EXPECT_EQ("#!/bin/sh\nexit 0\n", read_all(s.program));
        EXPECT_EQ(0, access(s.program.c_str(), X_OK));
        EXPECT_EQ("0", ini("ret"));
        EXPECT_EQ(0, waits_);
    }
}

TEST_F(Flow, ModeOneWaitsThenRunsTheProgramWhenChecked) {
    set_ini("run", "/opt/tarvek/TarvekOrrelin");
    const std::string url = serve_zip("/p.zip", {{"a.txt", "a"}});
    struct Case {
        bool run_now;
        int exit_code;
        size_t started;
    } cases[] = {{true, 1, 1}, {false, 0, 0}};
    for (const Case& c : cases) {
        started_.clear();
        waits_ = 0;
        run_now_ = c.run_now;
        EXPECT_EQ(c.exit_code, run({"model=1", "url=" + url}));
        EXPECT_EQ(1, waits_);
        EXPECT_EQ("0", ini("ret"));
        EXPECT_EQ(ViewState::Success, view_.state.load());
        ASSERT_EQ(c.started, started_.size());
        if (c.started) {
            EXPECT_EQ("/opt/tarvek/TarvekOrrelin", started_[0].program);
            EXPECT_EQ("", started_[0].parameters);
            EXPECT_EQ("/opt/tarvek/", started_[0].folder);
        }
    }
}

TEST_F(Flow, NewVersionIsRecordedBeforeTheUpdate) {
    ASSERT_TRUE(registry_.create_key(ZeltOs::RegHive::LocalMachine, kUninstallKey));
    ASSERT_TRUE(registry_.write_value(ZeltOs::RegHive::LocalMachine, kUninstallKey, "DisplayName",
                                      {ZeltOs::RegType::String, "TarvekOrrelin 1.0"}));
    const std::string url = serve_zip("/p.zip", {{"a.txt", "a"}});
    EXPECT_EQ(0, run({"model=3", "url=" + url, "newver=2.0"}));
    ZeltOs::RegValue v;
    ASSERT_TRUE(registry_.read_value(ZeltOs::RegHive::LocalMachine, kUninstallKey, "DisplayVersion", &v));
    EXPECT_EQ("2.0", v.data);
}

TEST_F(Flow, PackagesWithoutAValidSignatureAreRefusedUntouched) {
    set_ini("downloadretry", "0");
    write_all(app_ + "/main.js", "v1");
    std::string zip_file = dir_ / "p.zip";
    ASSERT_TRUE(ZeltTest::make_zip(zip_file, {{"main.js", "v2"}, {"new.js", "n"}}));
    const std::string zip = read_all(zip_file);
    const std::string installer = "#!/bin/sh\nexit 0\n";
    ZeltTest::TestKeys other;
    std::string flipped = zip;
    flipped[flipped.size() / 2] ^= 0x01;
    struct Case {
        const char* what;
        std::string bytes;      // served package
        std::string signature;  // served signature; empty: none
        int expected;
    } cases[] = {
        {"no signature", zip, "", kPackageUnsigned},
        {"a flipped byte", flipped, keys_.signature(zip), kPackageBadSignature},
        {"another key", zip, other.signature(zip), kPackageBadSignature},
        {"a cut signature", zip, keys_.signature(zip).substr(0, 63), kPackageBadSignature},
        {"installer without signature", installer, "", kPackageUnsigned},
        {"installer by another key", installer, other.signature(installer), kPackageBadSignature},
    };
    int n = 0;
    for (const Case& c : cases) {
        const bool is_installer = c.bytes == installer;
        const std::string path = "/c" + std::to_string(++n) + (is_installer ? ".exe" : ".zip");
        server_.set_reply(path, HttpReply::text(200, c.bytes));
        if (!c.signature.empty()) server_.set_reply(path + ".sig", HttpReply::text(200, c.signature));
        started_.clear();
        EXPECT_EQ(c.expected, run({is_installer ? "model=2" : "model=1", "url=" + server_.url(path)})) << c.what;
        EXPECT_EQ(std::to_string(c.expected), ini("ret")) << c.what;
        EXPECT_EQ(format_message(msg::kUpdateFailed, c.expected), ini("retinfo")) << c.what;
        EXPECT_EQ("v1", read_all(app_ + "/main.js")) << c.what;
        EXPECT_FALSE(fs::exists(app_ + "/new.js")) << c.what;
        EXPECT_TRUE(started_.empty()) << c.what;
        EXPECT_EQ(0u, count_temp_files()) << c.what;
    }
    // The same package with its own signature installs.
    EXPECT_EQ(0, run({"model=3", "url=" + serve_signed("/good.zip", zip)}));
    EXPECT_EQ("v2", read_all(app_ + "/main.js"));
}
