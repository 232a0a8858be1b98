// The TarvekOrrelinLauncher program itself, installed into a scratch
// application folder with a stand-in updater and desktop application (shell
// scripts that record how they were run), against the development version
// service on the loopback interface.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "devserver/http/http_server.h"
#include "devserver/http/version_service.h"
#include "oslayer/file_signature.h"
#include "oslayer/ini_file.h"
#include "oslayer/process.h"
#include "oslayer/single_instance.h"
#include "tests/launcher/temp_folder.h"

#ifdef ZELT_UPDATER_BIN
#include <zip.h>
#endif

using namespace ZeltLauncherTest;

namespace {

// Records its arguments one per line, and its working folder, then exits with
// the code in update.exit. When run-second exists it first starts a second
// launcher (once) and records that launcher's exit code.
const char* kFakeUpdater = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/update.args"
pwd > "$dir/update.cwd"
if [ -e "$dir/run-second" ] && [ ! -e "$dir/second.rc" ]; then
  echo started > "$dir/second.rc"
  "$dir/TarvekOrrelinLauncher"
  echo $? > "$dir/second.rc"
fi
exit $(cat "$dir/update.exit")
)";

// Records that it was started and in which folder.
const char* kFakeApplication = R"(#!/bin/sh
pwd > "$(dirname "$0")/started.tmp"
mv "$(dirname "$0")/started.tmp" "$(dirname "$0")/started.txt"
)";

// Each test installs the built launcher, a script updater and application, a manifest, a library
// and app.conf into root_/app/, signs the launcher, application and library with the development
// key, and serves the version check from server_.
class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override {
#if !ZELT_BUILTIN_KEY_IS_DEV
        // The signatures made below verify only if the launcher was built with the development
        // key, so the tests skip otherwise.
        GTEST_SKIP() << "the launcher trusts a release key; these tests sign with the development key";
#endif
        app_ = root_.path() + "app/";
        // The registry root and XDG_RUNTIME_DIR point into the scratch root, so paths the launcher
        // derives from them stay inside the test's folder.
        setenv("ZELT_REGISTRY_ROOT", (root_.path() + "registry").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root_.path().c_str(), 1);
        setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
        // With no display variable set, no graphical session is visible to the launcher or to the
        // scripts it starts.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_TRUE(server_.start());

        std::filesystem::create_directories(app_);
        // The real binary is placed in the application folder because it is signed and checked
        // there along with the other files.
        std::filesystem::copy_file(ZELT_LAUNCHER_BIN, app_ + "TarvekOrrelinLauncher");
        write_file(app_ + "TarvekOrrelin", kFakeApplication);
        write_file(app_ + "update", kFakeUpdater);
        // Without the execute bit, neither the launcher nor the scripts could be started.
        for (const char* f : {"TarvekOrrelinLauncher", "TarvekOrrelin", "update"}) chmod((app_ + f).c_str(), 0755);
        write_file(app_ + "install.manifest", "libzelt.so\n");
        write_file(app_ + "libzelt.so", "library");
        write_file(app_ + "update.exit", "0");
        // special is written with spaces around pc, yet the check body carries "pc", so the value
        // is trimmed; appserver is the server's base URL.
        write_file(app_ + "resources/app/src/app.conf",
                   "[base]\nappserver=" + server_.url("") + "\nversioncode=3.1.0\nspecial= pc \n");
        // The hex secret key signs three files; update stays unsigned and the launcher still
        // passes its checks, so the updater is not among the checked files.
        std::string key = ZeltOs::bytes_from_hex(read_file(ZELT_DEV_SECRET_KEY_FILE));
        for (const char* f : {"TarvekOrrelinLauncher", "TarvekOrrelin", "libzelt.so"}) {
            ASSERT_TRUE(ZeltOs::sign_file(app_ + f, key));
        }
    }

    int run_launcher(const std::string& parameters = "") {
        // Runs with the application folder as working folder and returns the launcher's exit code;
        // a failed start fails the test but still returns.
        ZeltOs::RunResult r = ZeltOs::run_program_and_wait("open", app_ + "TarvekOrrelinLauncher", parameters, app_);
        EXPECT_TRUE(r.started);
        return r.exit_code;
    }
    // The desktop application is not waited for: give it a bounded moment
    // (a shorter one when it is expected not to start).
    bool application_started(bool expected = true) {
        // Polls every 50 ms, for up to 5 s when a start is expected and 0.5 s when not; the
        // application writes started.tmp and then renames it, so started.txt never appears half
        // written.
        for (int i = 0; i < (expected ? 100 : 10) && !file_exists(app_ + "started.txt"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return file_exists(app_ + "started.txt");
    }

    TempFolder root_;
    std::string app_;
    ZeltDev::HttpServer server_;
    // Constructed from server_, so it must stay declared after it to be built after it.
    ZeltDev::VersionService service_{server_};
};

}  // namespace

TEST_F(LauncherProgram, NoUpdateStartsApplication) {
    EXPECT_EQ(run_launcher(), 0);
    ASSERT_TRUE(application_started());
    // pwd prints the folder without app_'s trailing slash, followed by a newline.
    EXPECT_EQ(read_file(app_ + "started.txt"), app_.substr(0, app_.size() - 1) + "\n");
    ASSERT_EQ(service_.checks().size(), 1u);
    ZeltDev::HttpRequest check = service_.checks()[0];
    EXPECT_EQ(check.target, ZeltDev::kVersionCheckPath);
    // type comes from special and version from versioncode in app.conf; environment "uat" is not
    // taken from app.conf.
    EXPECT_EQ(check.body, "{\"type\":\"pc\",\"environment\":\"uat\",\"version\":\"3.1.0\"}");
    // Taking 18 characters includes the comma, so more entries follow the first.
    EXPECT_EQ(read_file(app_ + "instList.txt").substr(0, 18), "[{\"startModel\":0},");
    EXPECT_FALSE(file_exists(app_ + "update.args"));
}

TEST_F(LauncherProgram, ForcedUpdateRunsUpdaterByExitCode) {
    struct Case {
        const char* package;
        const char* updater_exit;
        int launcher_exit;
        bool app_started;
    };
    // "pkg new.ZIP" counts as an archive despite the upper-case extension and gets model=1 with
    // newver, while Setup.run gets model=2 without it; updater exit 2 lets the launcher start the
    // application with 0, and the other exits end it with 1.
    const Case cases[] = {{"pkg new.ZIP", "0", 1, false},
                          {"pkg new.ZIP", "2", 0, true},
                          {"Setup.run", "3", 1, false}};
    for (const Case& c : cases) {
        // Removed so that each case's wait sees only its own start.
        std::filesystem::remove(app_ + "started.txt");
        write_file(app_ + "update.exit", c.updater_exit);
        std::string url = service_.add_package(c.package, "PK");
        service_.set_reply(ZeltDev::VersionService::forced_update_reply(url, "3.2.0"));
        EXPECT_EQ(run_launcher(), c.launcher_exit) << c.package << " " << c.updater_exit;
        EXPECT_EQ(application_started(c.app_started), c.app_started) << c.package << " " << c.updater_exit;
        // The space is percent-encoded in the URL handed to the updater; the installer's name
        // needs no encoding.
        std::string encoded = server_.url(std::string("/packages/") + (c.package[0] == 'p' ? "pkg%20new.ZIP" : c.package));
        bool archive = c.package[0] == 'p';
        // The script prints one argument per line, so each key=value pair is a separate argument.
        EXPECT_EQ(read_file(app_ + "update.args"),
                  archive ? "model=1\nurl=" + encoded + "\nnewver=3.2.0\n" : "model=2\nurl=" + encoded + "\n");
        // update.cwd shows that the updater runs in the application folder.
        EXPECT_EQ(read_file(app_ + "update.cwd"), app_.substr(0, app_.size() - 1) + "\n");
    }
}

TEST_F(LauncherProgram, AutomaticStartAsksWithQuery) {
    std::string url = service_.add_package("Setup.run", "x");
    service_.set_reply(ZeltDev::VersionService::forced_update_reply(url, ""));
    EXPECT_EQ(run_launcher("-asLogon"), 1);
    ASSERT_EQ(service_.checks().size(), 1u);
    // An automatic start adds q=1 to the check, and the installer then gets model=5 and no newver.
    EXPECT_EQ(service_.checks()[0].query, "q=1");
    EXPECT_EQ(read_file(app_ + "update.args"), "model=5\nurl=" + url + "\n");
    EXPECT_EQ(read_file(app_ + "instList.txt").substr(0, 18), "[{\"startModel\":5},");
}

// A launcher started while another holds the lock ends at once and does
// nothing; here the second one is started by the updater the first one waits for.
TEST_F(LauncherProgram, SecondLauncherEndsAtOnce) {
    // This marker makes the updater script start a second launcher while the first is still
    // waiting on the updater.
    write_file(app_ + "run-second", "");
    write_file(app_ + "update.exit", "0");
    service_.set_reply(ZeltDev::VersionService::forced_update_reply(service_.add_package("p.zip", "PK"), "1"));
    EXPECT_EQ(run_launcher(), 1);
    // The second launcher exited 0, and the single check shows it never asked the service.
    EXPECT_EQ(read_file(app_ + "second.rc"), "0\n");
    EXPECT_EQ(service_.checks().size(), 1u);

    // Now the test itself holds the lock under the launcher's name, so the next launcher run is
    // the second instance.
    ZeltOs::SingleInstanceLock held("TarvekOrrelinLauncher");
    ASSERT_TRUE(held.acquired());
    // Removed so that its absence afterwards shows the blocked launcher wrote nothing.
    std::filesystem::remove(app_ + "instList.txt");
    EXPECT_EQ(run_launcher(), 0);
    EXPECT_EQ(service_.checks().size(), 1u);
    EXPECT_FALSE(file_exists(app_ + "instList.txt"));
    EXPECT_FALSE(application_started(false));
}

TEST_F(LauncherProgram, FailedChecksStartNothing) {
    struct Case {
        const char* name;
        const char* file;
        const char* content;
        int exit_code;
    };
    const Case cases[] = {{"unknown library", "libhook.so", "x", -31},
                          {"changed application", "TarvekOrrelin", "#!/bin/sh\necho patched\n", -41}};
    for (const Case& c : cases) {
        // Cases share app_, so the original file is saved and restored, or removed if the case
        // created it, before the next case runs.
        TempFolder saved;
        std::string path = app_ + c.file;
        bool existed = file_exists(path);
        if (existed) std::filesystem::copy_file(path, saved.path() + "f");
        write_file(path, c.content);
        EXPECT_EQ(run_launcher(), c.exit_code) << c.name;
        EXPECT_FALSE(application_started(false)) << c.name;
        if (existed) {
            std::filesystem::copy_file(saved.path() + "f", path, std::filesystem::copy_options::overwrite_existing);
        } else {
            std::filesystem::remove(path);
        }
    }
}

#ifdef ZELT_UPDATER_BIN

namespace {

// A zip archive of (name, content) pairs, built with minizip.
std::string make_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    // APPEND_STATUS_CREATE starts a new archive; the function returns the file's bytes, or "" if
    // it could not be opened, which SetUp asserts against.
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return std::string();
    for (const auto& e : entries) {
        // Zero-filled entry info: no timestamps or attributes are set.
        zip_fileinfo info{};
        zipOpenNewFileInZip(z, e.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(z, e.second.data(), static_cast<unsigned>(e.second.size()));
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
    return read_file(path);
}

// The new desktop application an update brings: it records its version.
const char* kUpdatedApplication = R"(#!/bin/sh
echo v2 > "$(dirname "$0")/started.tmp"
mv "$(dirname "$0")/started.tmp" "$(dirname "$0")/started.txt"
)";

// Replaces the script updater with the real updater binary and redirects TMPDIR into the scratch
// root for the test's duration.
class LauncherWithUpdater : public LauncherProgram {
protected:
    void SetUp() override {
        LauncherProgram::SetUp();
        // GTEST_SKIP in the base SetUp only returns from that function, so this SetUp has to stop
        // as well.
        if (IsSkipped()) return;
        // Records whether TMPDIR was set, and to what, so TearDown can restore it or unset it
        // exactly.
        const char* tmp = std::getenv("TMPDIR");
        saved_tmpdir_ = tmp ? tmp : "";
        had_tmpdir_ = tmp != nullptr;
        std::filesystem::create_directories(root_.path() + "tmp");
        setenv("TMPDIR", (root_.path() + "tmp").c_str(), 1);
        std::filesystem::copy_file(ZELT_UPDATER_BIN, app_ + "update",
                                   std::filesystem::copy_options::overwrite_existing);
        // The archive brings a new application script and a file the installed version lacks, so
        // both replacing and adding files can be seen.
        package_ = make_zip(root_.path() + "p.zip", {{"TarvekOrrelin", kUpdatedApplication},
                                                    {"resources/app/src/notes.txt", "new notes"}});
        ASSERT_FALSE(package_.empty());
    }
    void TearDown() override {
        if (had_tmpdir_) {
            setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    std::string package_;
    std::string saved_tmpdir_;
    bool had_tmpdir_ = false;
};

}  // namespace

// The whole road: the check forces an archive update, the updater downloads
// and unpacks it over the installation and starts the new application, and
// the launcher ends with 1.
TEST_F(LauncherWithUpdater, ArchiveUpdateInstallsAndStartsNewApplication) {
    write_file(app_ + "kesh.ini", "[update]\nrun=TarvekOrrelin\n");
    const std::string key = ZeltOs::bytes_from_hex(read_file(ZELT_DEV_SECRET_KEY_FILE));
    // Passing the key also publishes a signature; the three requests below are the check, the
    // package, and then its .sig.
    std::string url = service_.add_package("app 3.2.zip", package_, key);
    service_.set_reply(ZeltDev::VersionService::forced_update_reply(url, "3.2.0"));
    // The launcher ends with 1 even though the updater starts the new application, which writes
    // v2.
    EXPECT_EQ(run_launcher(), 1);
    EXPECT_EQ(read_file(app_ + "resources/app/src/notes.txt"), "new notes");
    ASSERT_TRUE(application_started());
    EXPECT_EQ(read_file(app_ + "started.txt"), "v2\n");
    ASSERT_EQ(server_.requests().size(), 3u);
    EXPECT_EQ(server_.requests()[1].target, "/packages/app%203.2.zip");
    EXPECT_EQ(server_.requests()[2].target, "/packages/app%203.2.zip.sig");
}

// The same package without its signature is refused: nothing is installed
// and the installed application starts.
TEST_F(LauncherWithUpdater, UnsignedArchiveIsRefused) {
    write_file(app_ + "kesh.ini", "[update]\nrun=TarvekOrrelin\n");
    // Without a key no signature is published, so the updater records -50 as ret in kesh.ini and
    // installs nothing, and the launcher starts the installed application and exits 0.
    std::string url = service_.add_package("app 3.2.zip", package_);
    service_.set_reply(ZeltDev::VersionService::forced_update_reply(url, "3.2.0"));
    EXPECT_EQ(run_launcher(), 0);
    EXPECT_FALSE(std::filesystem::exists(app_ + "resources/app/src/notes.txt"));
    ASSERT_TRUE(application_started());
    EXPECT_EQ(read_file(app_ + "started.txt"), app_.substr(0, app_.size() - 1) + "\n");
    EXPECT_EQ(ZeltOs::ini_read(app_ + "kesh.ini", "update", "ret", ""), "-50");
}

// A package that cannot be fetched: the updater fails, the launcher goes on
// with its checks and starts the installed application.
TEST_F(LauncherWithUpdater, FailedArchiveUpdateStartsInstalledApplication) {
    // The package URL is one the server does not serve, so the download cannot succeed.
    write_file(app_ + "kesh.ini", "[update]\ndownloadretry=0\n");
    service_.set_reply(ZeltDev::VersionService::forced_update_reply(server_.url("/packages/missing.zip"), "3.2.0"));
    EXPECT_EQ(run_launcher(), 0);
    ASSERT_TRUE(application_started());
    EXPECT_EQ(read_file(app_ + "started.txt"), app_.substr(0, app_.size() - 1) + "\n");
}

#endif
