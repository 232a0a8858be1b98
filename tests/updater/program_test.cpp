// Runs the real `update` program from a copy in a scratch installation folder.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "devserver/http/http_server.h"
#include "oslayer/file_signature.h"
#include "oslayer/ini_file.h"
#include "oslayer/process.h"
#include "oslayer/single_instance.h"
#include "tests/oslayer/temp_dir.h"
#include "tests/updater/zip_builder.h"

using ZeltDev::HttpReply;
using ZeltTest::read_all;
using ZeltTest::write_all;
namespace fs = std::filesystem;

namespace {

// Each test gets a scratch folder with app, which holds a copy of the built update program, and
// temp, which becomes TMPDIR, plus a local HTTP server that the program downloads from.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // The program inherits this process's environment; what is changed
        // for it is put back afterwards, since the next test's scratch folder
        // lives under TMPDIR.
        for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "ZELT_REGISTRY_ROOT", "DISPLAY", "WAYLAND_DISPLAY",
                                 "http_proxy", "LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(name);
            // std::nullopt records that a variable was unset, so TearDown unsets it instead of
            // setting it to an empty value.
            saved_env_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        fs::create_directories(app_);
        fs::create_directories(temp_);
        // The copy sits in app, so the program runs from inside the installation folder it
        // updates.
        fs::copy_file(UPDATE_BINARY, app_ + "/update");
        setenv("TMPDIR", temp_.c_str(), 1);
        // XDG_RUNTIME_DIR and the registry root point into the scratch folder, so anything the
        // program keeps under them stays with this test.
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        setenv("ZELT_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
        // With no display variables and LANG=C, the program runs without a window under an ASCII
        // locale.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("http_proxy");
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        setenv("LANG", "C", 1);
        // The server must be running before a test asks it for URLs.
        ASSERT_TRUE(server_.start());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_env_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    // Serves `bytes` at `path` with a signature by the development key, which
    // the program trusts unless it was built with a release key.
    std::string serve_signed(const std::string& path, const std::string& bytes) {
        server_.set_reply(path, HttpReply::text(200, bytes));
        // The key file holds hex text, which is turned into bytes before signing; the signature is
        // served next to the file under the same path plus ".sig".
        const std::string key = ZeltOs::bytes_from_hex(read_all(ZELT_DEV_SECRET_KEY_FILE));
        server_.set_reply(path + ".sig", HttpReply::text(200, ZeltOs::sign_bytes(bytes, key)));
        return server_.url(path);
    }
    ZeltOs::RunResult run(const std::string& params) {
        // The program runs with app as its working directory, and the call waits for it to exit.
        return ZeltOs::run_program_and_wait("open", app_ + "/update", params, app_);
    }
    std::string ini(const char* key) { return ZeltOs::ini_read(app_ + "/kesh.ini", "update", key, "<none>"); }

    ZeltTest::TempDir dir_;
    std::string app_ = dir_ / "app";
    std::string temp_ = dir_ / "temp";
    ZeltDev::HttpServer server_;
    std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace

TEST_F(Program, InvalidCommandLine) {
    ZeltOs::RunResult r = run("");
    ASSERT_TRUE(r.started);
    // An empty command line exits with -99, and the same code is recorded in kesh.ini.
    EXPECT_EQ(-99, r.exit_code);
    EXPECT_EQ("-99", ini("ret"));
    EXPECT_EQ("参数错", ini("retinfo"));  // an ASCII locale falls back to UTF-8
}

#if ZELT_BUILTIN_KEY_IS_DEV
TEST_F(Program, HiddenArchiveUpdate) {
    ASSERT_TRUE(ZeltTest::make_zip(dir_ / "p.zip", {{"res/", ""}, {"res/app.js", "v2"}}));
    ZeltOs::RunResult r = run("model=3 url=" + serve_signed("/p.zip", read_all(dir_ / "p.zip")) + " newver=2.0");
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("v2", read_all(app_ + "/res/app.js"));
    EXPECT_EQ("0", ini("ret"));
    EXPECT_FALSE(fs::exists(app_ + "/tmp"));
    // The program's temporary folder is left empty after the update.
    EXPECT_TRUE(fs::is_empty(temp_));
}
#endif

TEST_F(Program, SecondInstanceEndsAtOnce) {
    // While this lock is held, the program exits with 0 without writing kesh.ini or sending any
    // request to the server.
    ZeltOs::SingleInstanceLock held("keshupdate");
    ASSERT_TRUE(held.acquired());
    ZeltOs::RunResult r = run("model=3 url=" + server_.url("/p.zip"));
    EXPECT_EQ(0, r.exit_code);
    EXPECT_FALSE(fs::exists(app_ + "/kesh.ini"));
    EXPECT_EQ(0u, server_.request_count());
}

#if ZELT_BUILTIN_KEY_IS_DEV
TEST_F(Program, InstallerIsStartedAndNotAwaited) {
    const std::string url =
        serve_signed("/setup.exe", "#!/bin/sh\necho \"$1\" > \"$PWD/started\"\nsleep 1\ntouch \"$PWD/finished\"\n");
    ZeltOs::RunResult r = run("model=5 url=" + url);
    EXPECT_EQ(0, r.exit_code);
    // "finished" is missing right after exit, which shows the program did not wait; the loop below
    // then polls up to 100 times 50 ms, about 5 seconds.
    EXPECT_FALSE(fs::exists(temp_ + "/finished"));
    for (int i = 0; i < 100 && !fs::exists(temp_ + "/finished"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ("/veryauto=true\n", read_all(temp_ + "/started"));  // ran in the temporary folder
    EXPECT_EQ("0", ini("ret"));
}
#endif
