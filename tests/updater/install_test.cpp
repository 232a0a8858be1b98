/*
 * Exercises the updater's install steps against scratch folders made by TempDir. unpack writes a
 * zip's entries under a destination, remove_listed deletes the paths named in a list file, and
 * remove_folder deletes a tree without following links. install_archive chains these steps and
 * reports through StatusFile and UpdateView. Archives are built in the test with make_zip and
 * checked byte for byte with read_all. Failure cases compare a snapshot taken before and after to
 * prove the installation is unchanged, and record_version is checked against a registry kept
 * inside the scratch folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "oslayer/ini_file.h"
#include "oslayer/registry.h"
#include "tests/oslayer/small_disk.h"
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
    // The old file is 50000 bytes and the new content is 3 bytes, so reading back exactly "new"
    // shows the old file was truncated and not just partly overwritten.
    write_all(dir / "app/sub/lib.js", std::string(50000, 'L'));  // longer than the new one
    // The content cannot fit in one kUnpackChunk-sized piece and ends with a 17-byte remainder
    // after three full chunks.
    const std::string big(3 * kUnpackChunk + 17, 'b');           // several chunks
    // The folder entries "sub/" and "new/" have empty content and come before their files, and
    // "top.txt" is an empty top-level file that is only checked for existence.
    ASSERT_TRUE(make_zip(dir / "p.zip", {{"sub/", ""}, {"sub/lib.js", "new"}, {"new/", ""}, {"new/big.bin", big},
                                         {"top.txt", ""}}));
    UpdateView view;
    EXPECT_EQ(0, unpack(dir / "p.zip", dir / "app", &view));
    EXPECT_EQ("new", read_all(dir / "app/sub/lib.js"));
    EXPECT_EQ(big, read_all(dir / "app/new/big.bin"));
    EXPECT_TRUE(fs::exists(dir / "app/top.txt"));
    // After a complete unpack the view's position must reach the bar length, within floating-point
    // tolerance, and the percent text must read 100%.
    EXPECT_NEAR(view.bar_length(), view.position(), 1e-6);
    EXPECT_EQ("100%", view.percent());
}

TEST(Unpack, FailureCodes) {
    TempDir dir;
    fs::create_directories(dir / "app");
    write_all(dir / "junk.zip", "this is not an archive");
    ASSERT_TRUE(make_zip(dir / "nofolder.zip", {{"a.txt", "a"}, {"missing/b.txt", "b"}, {"c.txt", "c"}}));
    // A missing archive and a file that is not a zip both give -1 before anything is written.
    EXPECT_EQ(-1, unpack(dir / "absent.zip", dir / "app", nullptr));
    EXPECT_EQ(-1, unpack(dir / "junk.zip", dir / "app", nullptr));
    // The file's folder is not in the archive: stops there, earlier files stay.
    EXPECT_EQ(-4, unpack(dir / "nofolder.zip", dir / "app", nullptr));
    // a.txt comes before the failing entry, so it remains; c.txt comes after it, so it is never
    // written.
    EXPECT_EQ("a", read_all(dir / "app/a.txt"));
    EXPECT_FALSE(fs::exists(dir / "app/c.txt"));
}

TEST(Unpack, EntriesOutsideTheDestinationAreRefused) {
    // Every name here resolves outside the destination: ".." parts with either slash, an absolute
    // path, a root-relative backslash, a drive prefix, or a bare "../" folder entry.
    const char* names[] = {"../evil.txt", "sub/../../evil.txt", "..\\evil.txt", "sub\\..\\..\\evil.txt",
                           "/tmp/zelt-evil.txt", "\\evil.txt", "C:\\evil.txt", "../"};
    for (const char* name : names) {
        // A fresh folder for each name keeps the file count below limited to this run.
        TempDir dir;
        fs::create_directories(dir / "root/app/sub");
        // ok.txt comes first, so each case also shows that entries written before the refusal
        // stay.
        ASSERT_TRUE(make_zip(dir / "p.zip", {{"ok.txt", "ok"}, {name, "evil"}}));
        EXPECT_EQ(-4, unpack(dir / "p.zip", dir / "root/app", nullptr)) << name;
        EXPECT_EQ("ok", read_all(dir / "root/app/ok.txt"));
        size_t files = 0;
        // Counting every regular file under the scratch root catches a write anywhere next to the
        // destination, such as root/evil.txt produced by one ".." too many.
        for (auto& e : fs::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(2u, files) << name;  // the archive and ok.txt, nothing else
        // The absolute-path case would land outside the scratch folder, so that location is
        // checked directly.
        EXPECT_FALSE(fs::exists("/tmp/zelt-evil.txt"));
    }
    // A backslash between parts inside the destination is a separator.
    TempDir dir;
    fs::create_directories(dir / "app/sub");
    // "sub\\in.txt" resolves to sub/in.txt inside app, so unlike the names above it is accepted.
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
    // Each list line tests one rule. "old  \r" has trailing spaces and a CR, and "gone.dll\t" has
    // a tab; both are still removed. A blank line and a missing file do not make the call fail. A
    // relative escape, an absolute path and a backslash escape are all left alone. "link" names a
    // symlink to a folder outside app.
    write_all(dir / "d.txt", "old  \r\ngone.dll\t\n\nmissing.txt\n../outside/victim\n" + (dir / "victim2") +
                                 "\nold\\..\\..\\victim2\nlink\n");
    EXPECT_EQ(0, remove_listed(dir / "d.txt", dir / "app"));
    EXPECT_FALSE(fs::exists(dir / "app/old"));
    EXPECT_FALSE(fs::exists(dir / "app/gone.dll"));
    EXPECT_TRUE(fs::exists(dir / "app/keep.dll"));
    EXPECT_TRUE(fs::exists(dir / "outside/victim"));
    EXPECT_TRUE(fs::exists(dir / "victim2"));
    // Only the link itself is deleted; the folder it points to stays.
    EXPECT_FALSE(fs::is_symlink(dir / "app/link"));  // the link went, its target stayed
    // A list file that does not exist returns -1.
    EXPECT_EQ(-1, remove_listed(dir / "none.txt", dir / "app"));
}

TEST(RemoveFolder, NeverFollowsLinks) {
    TempDir dir;
    fs::create_directories(dir / "scratch/a/b");
    fs::create_directories(dir / "precious");
    write_all(dir / "precious/file", "p");
    write_all(dir / "scratch/a/b/f", "f");
    // One link to a folder sits deep in the tree and one link to a file sits at its top; deleting
    // scratch must remove the links and leave precious/file readable.
    fs::create_directory_symlink(dir / "precious", dir / "scratch/a/dirlink");
    fs::create_symlink(dir / "precious/file", dir / "scratch/filelink");
    // 1 means the folder existed and was removed; the repeated call below returns 0 because
    // nothing is left.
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
    // The archive carries its own d.txt listing plugins/old and obsolete.dll, which
    // install_archive applies after unpacking and then deletes.
    ASSERT_TRUE(make_zip(dir / "pkg.zip", {{"d.txt", "plugins/old\nobsolete.dll\n"},
                                           {"main.js", "version 2"},
                                           {"plugins/", ""},
                                           {"plugins/new.js", "new"}}));
    StatusFile status(app);
    UpdateView view;
    std::vector<std::string> lines;
    // The hook collects each status line; the "(2/3)" prefix comes from the step numbers 2 and 3
    // passed to install_archive.
    view.set_status_hook([&](const std::string& s) { lines.push_back(s); });
    EXPECT_EQ(0, install_archive(dir / "pkg.zip", app, status, &view, 2, 3));
    EXPECT_EQ((std::vector<std::string>{"(2/3)正在解压中，请稍后...", "(2/3)正在更新中，请稍后..."}), lines);
    EXPECT_EQ("version 2", read_all(app + "/main.js"));
    EXPECT_EQ("new", read_all(app + "/plugins/new.js"));
    EXPECT_FALSE(fs::exists(app + "/plugins/old"));
    EXPECT_FALSE(fs::exists(app + "/obsolete.dll"));
    EXPECT_FALSE(fs::exists(app + "/d.txt"));
    // The scratch folder used for the trial unpack, app/tmp, is gone after success, and so is the
    // archive.
    EXPECT_FALSE(fs::exists(app + "/tmp"));
    EXPECT_FALSE(fs::exists(dir / "pkg.zip"));
    // On success the status file's update.ret is "0".
    EXPECT_EQ("0", ZeltOs::ini_read(status.path(), "update", "ret", ""));
}

namespace {

// Every entry below `root` but the status file, with its kind, permission
// bits and content, to show that a failed installation left the folder
// exactly as it was.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // kesh.ini is skipped because the installation writes its result into it.
        if (rel == "kesh.ini") continue;
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":";
        // Links are compared by their target text and are not followed.
        if (e.is_symlink()) what += "link " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) what += read_all(e.path());
        out[rel] = what;
    }
    return out;
}

// An installation folder of the previous version: an executable, a library
// folder, and two entries the new version's "d.txt" removes.
void make_previous_version(const std::string& app) {
    fs::create_directories(app + "/lib");
    fs::create_directories(app + "/old/deep");
    // This content is longer than "version 2", so truncation is visible after replacement, and the
    // 0755 mode set below is what the permission test expects to survive.
    write_all(app + "/TarvekOrrelin", "version 1 program, longer than the new one");
    ::chmod((app + "/TarvekOrrelin").c_str(), 0755);
    write_all(app + "/lib/a.js", "a1");
    write_all(app + "/old/deep/x.js", "x1");
    write_all(app + "/obsolete.dll", "o1");
    // The status file exists before installation with an empty run value.
    write_all(app + "/kesh.ini", "[update]\nrun=\n");
}

// "lib/" has no folder entry: the installation has that folder.
const std::vector<ZeltTest::ZipEntry> kNewVersion = {
    {"d.txt", "old\nobsolete.dll\n"}, {"TarvekOrrelin", "version 2"}, {"lib/a.js", "a2"}, {"new/", ""},
    {"new/n.js", "n2"}};

// A free-space probe reporting 2^40 bytes (1 TiB), so the room check always passes.
long long plenty(const std::string&) { return 1LL << 40; }

}  // namespace

TEST(InstallArchive, ReplacedFilesKeepTheirPermissions) {
    TempDir dir;
    const std::string app = dir / "app";
    make_previous_version(app);
    ASSERT_TRUE(make_zip(dir / "pkg.zip", kNewVersion));
    StatusFile status(app);
    EXPECT_EQ(0, install_archive(dir / "pkg.zip", app, status, nullptr, 1, 1));
    EXPECT_EQ("version 2", read_all(app + "/TarvekOrrelin"));
    // After replacement the program still carries 0755 once the mode is masked to its permission
    // bits.
    EXPECT_EQ(fs::perms(0755), fs::status(app + "/TarvekOrrelin").permissions() & fs::perms::mask);
    EXPECT_EQ("n2", read_all(app + "/new/n.js"));
    EXPECT_EQ("a2", read_all(app + "/lib/a.js"));
    EXPECT_FALSE(fs::exists(app + "/old"));
    // Neither tmp.old nor a TarvekOrrelin.zelt-new file is left behind after success.
    EXPECT_FALSE(fs::exists(app + "/tmp.old"));
    EXPECT_FALSE(fs::exists(app + "/TarvekOrrelin.zelt-new"));
}

TEST(InstallArchive, FailedTrialLeavesTheInstallationUntouched) {
    // Each case fails before the installation is touched; the same code must be both the return
    // value and the value stored in update.ret.
    struct Case {
        const char* what;
        std::vector<ZeltTest::ZipEntry> entries;  // empty: not an archive
        FreeSpaceProbe probe;
        int expected;
    } cases[] = {
        {"not an archive", {}, plenty, -21},
        {"entry outside the folder", {{"d.txt", "obsolete.dll\n"}, {"TarvekOrrelin", "v2"}, {"../evil", "e"}},
         plenty, -24},
        {"folder missing", {{"d.txt", "old\n"}, {"lib/a.js", "a2"}, {"nodir/b.js", "b"}}, plenty, -24},
        {"no room", kNewVersion, [](const std::string&) { return 10LL; }, -28},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string app = dir / "app";
        make_previous_version(app);
        // An empty entry list stands for a file that is not a zip at all.
        if (c.entries.empty()) write_all(dir / "pkg.zip", "not a zip");
        else ASSERT_TRUE(make_zip(dir / "pkg.zip", c.entries));
        StatusFile status(app);
        const auto before = snapshot(app);
        // The probe is the last argument; in the "no room" case it reports 10 bytes, far below the
        // unpacked size, which gives -28.
        EXPECT_EQ(c.expected, install_archive(dir / "pkg.zip", app, status, nullptr, 1, 1, c.probe)) << c.what;
        EXPECT_EQ(std::to_string(c.expected), ZeltOs::ini_read(status.path(), "update", "ret", "")) << c.what;
        EXPECT_EQ(before, snapshot(app)) << c.what;
        // The archive is deleted even when installation fails.
        EXPECT_FALSE(fs::exists(dir / "pkg.zip")) << c.what;
    }
}

TEST(InstallArchive, TrialOnAFullDiskLeavesTheInstallationUntouched) {
    TempDir dir;
    const std::string app = dir / "app";
    // SmallDisk puts a 256 KiB filesystem at app; where mounting is not allowed, the test is
    // skipped.
    ZeltTest::SmallDisk disk(app, 256 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "mounting a small disk is not permitted here";
    make_previous_version(app);
    // 1 MiB of zeros packs into a few kilobytes and does not fit.
    ASSERT_TRUE(make_zip(dir / "pkg.zip", {{"TarvekOrrelin", std::string(1 << 20, '\0')}}));
    StatusFile status(app);
    const auto before = snapshot(app);
    // With the default probe, the room check sees that the 1 MiB entry does not fit and refuses
    // with -28.
    EXPECT_EQ(-28, install_archive(dir / "pkg.zip", app, status, nullptr, 1, 1));
    // When the room check is fooled, the trial itself fails for lack of room.
    ASSERT_TRUE(make_zip(dir / "pkg.zip", {{"TarvekOrrelin", std::string(1 << 20, '\0')}}));
    // plenty lets the room check pass, so the trial unpack hits the real 256 KiB limit and returns
    // -27, and the snapshot must still match.
    EXPECT_EQ(-27, install_archive(dir / "pkg.zip", app, status, nullptr, 1, 1, plenty));
    EXPECT_EQ("-27", ZeltOs::ini_read(status.path(), "update", "ret", ""));
    EXPECT_EQ(before, snapshot(app));
}

TEST(InstallArchive, FailurePartWayRestoresThePreviousVersion) {
    TempDir dir;
    const std::string app = dir / "app";
    make_previous_version(app);
    // "conf" is a file in the installation, a folder in the archive: the
    // trial in the empty scratch folder succeeds, the real install fails
    // after the program, the library and the removals are done.
    write_all(app + "/conf", "c1");
    std::vector<ZeltTest::ZipEntry> entries = kNewVersion;
    entries.push_back({"conf/", ""});
    entries.push_back({"conf/c.json", "c2"});
    ASSERT_TRUE(make_zip(dir / "pkg.zip", entries));
    StatusFile status(app);
    const auto before = snapshot(app);
    // -4 comes from the real unpack; the matching snapshot shows that conf, the program, lib and
    // the removed entries were all restored.
    EXPECT_EQ(-4, install_archive(dir / "pkg.zip", app, status, nullptr, 1, 1));
    EXPECT_EQ("0", ZeltOs::ini_read(status.path(), "update", "ret", ""));  // the trial's; the flow writes the end
    EXPECT_EQ(before, snapshot(app));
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
    // A name with a space after its first character keeps everything up to the last space and
    // appends the new version, e.g. "Tarvek Orrelin 1.0" gives "Tarvek Orrelin 2.0"; other names
    // fall back to "TarvekOrrelin version 2.0".
    for (const Case& c : cases) EXPECT_EQ(c.expected, display_name_for(c.old_name, "2.0")) << c.old_name;
}

TEST(RecordVersion, WritesBothValuesWithTheNamesType) {
    TempDir dir;
    // The registry is rooted in the scratch folder, so LocalMachine writes stay inside it.
    ZeltOs::Registry reg(dir.path());
    using ZeltOs::RegHive;
    // -1 means the uninstall key is absent; -2 means the key exists but has no DisplayName.
    EXPECT_EQ(-1, record_version(reg, "2.0"));
    ASSERT_TRUE(reg.create_key(RegHive::LocalMachine, kUninstallKey));
    EXPECT_EQ(-2, record_version(reg, "2.0"));
    // DisplayName is stored as ExpandString, so the check below shows that DisplayVersion is
    // written with the same type.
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
