#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "oslayer/ini_file.h"
#include "oslayer/registry.h"
#include "tests/oslayer/temp_dir.h"
#include "tests/updater/zip_builder.h"
#include "updater/install.h"
#include "updater/unpack.h"
#include "updater/version_record.h"

using namespace ZeltUpdate;
using ZeltTest::make_zip;
using ZeltTest::read_all;
using ZeltTest::TempDir;
using ZeltTest::write_all;
namespace fs = std::filesystem;

TEST(Unpack, ReplacesFilesWithExactlyTheArchivedBytes) {
    TempDir dir;
    fs::create_directories(dir / "app/sub");
    write_all(dir / "app/sub/lib.js", std::string(50000, 'L'));  // longer than the new one
    const std::string big(3 * kUnpackChunk + 17, 'b');           // several chunks
    ASSERT_TRUE(make_zip(dir / "p.zip", {{"sub/", ""}, {"sub/lib.js", "new"}, {"new/", ""}, {"new/big.bin", big},
                                         {"top.txt", ""}}));
    UpdateView view;
    EXPECT_EQ(0, unpack(dir / "p.zip", dir / "app", &view));
    EXPECT_EQ("new", read_all(dir / "app/sub/lib.js"));
    EXPECT_EQ(big, read_all(dir / "app/new/big.bin"));
    EXPECT_TRUE(fs::exists(dir / "app/top.txt"));
    EXPECT_NEAR(view.bar_length(), view.position(), 1e-6);
    EXPECT_EQ("100%", view.percent());
}

TEST(Unpack, FailureCodes) {
    TempDir dir;
    fs::create_directories(dir / "app");
    write_all(dir / "junk.zip", "this is not an archive");
    ASSERT_TRUE(make_zip(dir / "nofolder.zip", {{"a.txt", "a"}, {"missing/b.txt", "b"}, {"c.txt", "c"}}));
    EXPECT_EQ(-1, unpack(dir / "absent.zip", dir / "app", nullptr));
    EXPECT_EQ(-1, unpack(dir / "junk.zip", dir / "app", nullptr));
    // The file's folder is not in the archive: stops there, earlier files stay.
    EXPECT_EQ(-4, unpack(dir / "nofolder.zip", dir / "app", nullptr));
    EXPECT_EQ("a", read_all(dir / "app/a.txt"));
    EXPECT_FALSE(fs::exists(dir / "app/c.txt"));
}

TEST(Unpack, EntriesOutsideTheDestinationAreRefused) {
    const char* names[] = {"../evil.txt", "sub/../../evil.txt", "..\\evil.txt", "sub\\..\\..\\evil.txt",
                           "/tmp/zelt-evil.txt", "\\evil.txt", "C:\\evil.txt", "../"};
    for (const char* name : names) {
        TempDir dir;
        fs::create_directories(dir / "root/app/sub");
        ASSERT_TRUE(make_zip(dir / "p.zip", {{"ok.txt", "ok"}, {name, "evil"}}));
        EXPECT_EQ(-4, unpack(dir / "p.zip", dir / "root/app", nullptr)) << name;
        EXPECT_EQ("ok", read_all(dir / "root/app/ok.txt"));
        size_t files = 0;
        for (auto& e : fs::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(2u, files) << name;  // the archive and ok.txt, nothing else
        EXPECT_FALSE(fs::exists("/tmp/zelt-evil.txt"));
    }
    // A backslash between parts inside the destination is a separator.
    TempDir dir;
    fs::create_directories(dir / "app/sub");
    ASSERT_TRUE(make_zip(dir / "p.zip", {{"sub\\in.txt", "in"}}));
    EXPECT_EQ(0, unpack(dir / "p.zip", dir / "app", nullptr));
    EXPECT_EQ("in", read_all(dir / "app/sub/in.txt"));
}

TEST(RemoveListed, RemovesFoldersAndFilesButNothingOutside) {
    TempDir dir;
    fs::create_directories(dir / "app/old/deep");
    fs::create_directories(dir / "outside");
    write_all(dir / "app/old/deep/x.js", "x");
    write_all(dir / "app/gone.dll", "g");
    write_all(dir / "app/keep.dll", "k");
    write_all(dir / "outside/victim", "v");
    write_all(dir / "victim2", "v");
    fs::create_directory_symlink(dir / "outside", dir / "app/link");
    write_all(dir / "d.txt", "old  \r\ngone.dll\t\n\nmissing.txt\n../outside/victim\n" + (dir / "victim2") +
                                 "\nold\\..\\..\\victim2\nlink\n");
    EXPECT_EQ(0, remove_listed(dir / "d.txt", dir / "app"));
    EXPECT_FALSE(fs::exists(dir / "app/old"));
    EXPECT_FALSE(fs::exists(dir / "app/gone.dll"));
    EXPECT_TRUE(fs::exists(dir / "app/keep.dll"));
    EXPECT_TRUE(fs::exists(dir / "outside/victim"));
    EXPECT_TRUE(fs::exists(dir / "victim2"));
    EXPECT_FALSE(fs::is_symlink(dir / "app/link"));  // the link went, its target stayed
    EXPECT_EQ(-1, remove_listed(dir / "none.txt", dir / "app"));
}

TEST(RemoveFolder, NeverFollowsLinks) {
    TempDir dir;
    fs::create_directories(dir / "scratch/a/b");
    fs::create_directories(dir / "precious");
    write_all(dir / "precious/file", "p");
    write_all(dir / "scratch/a/b/f", "f");
    fs::create_directory_symlink(dir / "precious", dir / "scratch/a/dirlink");
    fs::create_symlink(dir / "precious/file", dir / "scratch/filelink");
    EXPECT_EQ(1, remove_folder(dir / "scratch"));
    EXPECT_FALSE(fs::exists(dir / "scratch"));
    EXPECT_EQ("p", read_all(dir / "precious/file"));
    EXPECT_EQ(0, remove_folder(dir / "scratch"));
}

TEST(InstallArchive, UnpacksTwiceRemovesListedAndCleansUp) {
    TempDir dir;
    const std::string app = dir / "app";
    fs::create_directories(app + "/plugins/old");
    write_all(app + "/plugins/old/p.js", "old plugin");
    write_all(app + "/obsolete.dll", "obsolete");
    write_all(app + "/main.js", "version 1 of main, longer");
    ASSERT_TRUE(make_zip(dir / "pkg.zip", {{"d.txt", "plugins/old\nobsolete.dll\n"},
                                           {"main.js", "version 2"},
                                           {"plugins/", ""},
                                           {"plugins/new.js", "new"}}));
    StatusFile status(app);
    UpdateView view;
    std::vector<std::string> lines;
    view.set_status_hook([&](const std::string& s) { lines.push_back(s); });
    EXPECT_EQ(0, install_archive(dir / "pkg.zip", app, status, &view, 2, 3));
    EXPECT_EQ((std::vector<std::string>{"(2/3)正在解压中，请稍后...", "(2/3)正在更新中，请稍后..."}), lines);
    EXPECT_EQ("version 2", read_all(app + "/main.js"));
    EXPECT_EQ("new", read_all(app + "/plugins/new.js"));
    EXPECT_FALSE(fs::exists(app + "/plugins/old"));
    EXPECT_FALSE(fs::exists(app + "/obsolete.dll"));
    EXPECT_FALSE(fs::exists(app + "/d.txt"));
    EXPECT_FALSE(fs::exists(app + "/tmp"));
    EXPECT_FALSE(fs::exists(dir / "pkg.zip"));
    EXPECT_EQ("0", ZeltOs::ini_read(status.path(), "update", "ret", ""));
}

TEST(InstallArchive, FirstUnpackResultIsRecordedMinusTwenty) {
    TempDir dir;
    const std::string app = dir / "app";
    fs::create_directories(app);
    write_all(dir / "bad.zip", "not a zip");
    StatusFile status(app);
    EXPECT_EQ(-1, install_archive(dir / "bad.zip", app, status, nullptr, 1, 1));
    EXPECT_EQ("-21", ZeltOs::ini_read(status.path(), "update", "ret", ""));
    EXPECT_FALSE(fs::exists(app + "/tmp"));
}

TEST(RecordVersion, DisplayNameRule) {
    struct Case {
        const char* old_name;
        const char* expected;
    } cases[] = {
        {"word 1.0", "word 2.0"},
        {"Tarvek Orrelin 1.0", "Tarvek Orrelin 2.0"},
        {"word", "TarvekOrrelin version 2.0"},
        {" word", "TarvekOrrelin version 2.0"},  // a leading space does not count
        {"", "TarvekOrrelin version 2.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, display_name_for(c.old_name, "2.0")) << c.old_name;
}

TEST(RecordVersion, WritesBothValuesWithTheNamesType) {
    TempDir dir;
    ZeltOs::Registry reg(dir.path());
    using ZeltOs::RegHive;
    EXPECT_EQ(-1, record_version(reg, "2.0"));
    ASSERT_TRUE(reg.create_key(RegHive::LocalMachine, kUninstallKey));
    EXPECT_EQ(-2, record_version(reg, "2.0"));
    ASSERT_TRUE(reg.write_value(RegHive::LocalMachine, kUninstallKey, "DisplayName",
                                {ZeltOs::RegType::ExpandString, "word 1.0"}));
    EXPECT_EQ(0, record_version(reg, "2.0"));
    ZeltOs::RegValue name, version;
    ASSERT_TRUE(reg.read_value(RegHive::LocalMachine, kUninstallKey, "DisplayName", &name));
    ASSERT_TRUE(reg.read_value(RegHive::LocalMachine, kUninstallKey, "DisplayVersion", &version));
    EXPECT_EQ("word 2.0", name.data);
    EXPECT_EQ("2.0", version.data);
    EXPECT_EQ(ZeltOs::RegType::ExpandString, version.type);
}
