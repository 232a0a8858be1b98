/*
 * Tests ini_read and ini_write. ini_read finds one key in one section, ignores case and trims
 * spaces and quotes, and falls back to a default. ini_write replaces or adds a single key and
 * keeps every other byte, including comments and CRLF endings. The cases cover a missing file, a
 * missing folder, a last line ending in a lone carriage return, and a full disk, where the file
 * must be rewritten in its own space.
 */
#include "oslayer/ini_file.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/oslayer/small_disk.h"
#include "tests/oslayer/temp_dir.h"

using namespace ZeltOs;
using ZeltTest::read_all;
using ZeltTest::TempDir;
using ZeltTest::write_all;

TEST(IniFile, ReadsKeysOfTheRightSection) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    // The text mixes a leading comment, a commented-out key and a section named update2, so the
    // expected values show that section and key names must match exactly, not as prefixes.
    write_all(path,
              "; comment\r\n[other]\r\nrun=wrong\r\n[Update]\r\n  Run = \"/opt/app\" \r\n"
              "downloadretry=3\r\n;ret=7\r\nempty=\r\n[update2]\r\nret=9\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"update", "run", "/opt/app"},      // case-insensitive names, trimmed, quotes removed
        {"update", "downloadretry", "3"},
        {"update", "ret", "dflt"},          // commented out and other sections do not count
        {"update", "empty", ""},            // present but empty is not the default
        {"other", "run", "wrong"},
        {"missing", "run", "dflt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, ini_read(path, c.section, c.key, "dflt")) << c.section << "/" << c.key;
    }
    EXPECT_EQ("dflt", ini_read(dir / "none.ini", "update", "run", "dflt"));
}

TEST(IniFile, WriteKeepsEverythingElse) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    write_all(path, "; keep me\r\n[update]\r\nrun=/x\r\nret=5\r\n\r\n[other]\r\nret=7\r\n");
    ASSERT_TRUE(ini_write(path, "update", "RET", "-1"));        // replaced in place
    ASSERT_TRUE(ini_write(path, "update", "retinfo", "参数错"));  // added to its section
    ASSERT_TRUE(ini_write(path, "new", "k", "v"));              // new section at the end
    // The replaced key takes the caller's spelling RET. The added key goes after its section's
    // last key but before the blank line. The new section is appended with the file's CRLF
    // endings.
    EXPECT_EQ("; keep me\r\n[update]\r\nrun=/x\r\nRET=-1\r\nretinfo=参数错\r\n\r\n[other]\r\nret=7\r\n[new]\r\nk=v\r\n",
              read_all(path));
    EXPECT_EQ("-1", ini_read(path, "update", "ret", ""));
    EXPECT_EQ("7", ini_read(path, "other", "ret", ""));
}

TEST(IniFile, WriteAfterALastLineEndingInACarriageReturnIsReadBack) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    // The file ends in a bare carriage return with no newline. The test checks that appending a
    // section after it, and rewriting that last line itself, both leave every key readable.
    write_all(path, "[base]\r\nx=1\r");
    ASSERT_TRUE(ini_write(path, "update", "ret", "-1"));
    EXPECT_EQ("-1", ini_read(path, "update", "ret", ""));
    EXPECT_EQ("1", ini_read(path, "base", "x", ""));
    ASSERT_TRUE(ini_write(path, "base", "x", "2"));  // the unterminated line itself
    EXPECT_EQ("2", ini_read(path, "base", "x", ""));
    EXPECT_EQ("-1", ini_read(path, "update", "ret", ""));
}

TEST(IniFile, WriteCreatesMissingFileAndFailsInMissingFolder) {
    TempDir dir;
    ASSERT_TRUE(ini_write(dir / "k.ini", "update", "ret", "0"));
    // A file created from nothing gets plain LF endings, unlike the CRLF kept in existing files.
    EXPECT_EQ("[update]\nret=0\n", read_all(dir / "k.ini"));
    EXPECT_FALSE(ini_write(dir / "no/such/k.ini", "update", "ret", "0"));
}

TEST(IniFile, WriteOnAFullDiskRewritesInPlace) {
    TempDir dir;
    ZeltTest::SmallDisk disk(dir / "disk", 64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "mounting a small disk is not permitted here";
    const std::string path = dir / "disk/kesh.ini";
    write_all(path, "[update]\nrun=/opt/app\nret=-1\nretinfo=\n");
    disk.fill("filler");
    // No copy beside the file fits any more; the file's own space does.
    ASSERT_TRUE(ini_write(path, "update", "ret", "-28"));
    EXPECT_EQ("[update]\nrun=/opt/app\nret=-28\nretinfo=\n", read_all(path));
    // Text that needs more room than the file has is refused, the file intact.
    EXPECT_FALSE(ini_write(path, "update", "retinfo", std::string(8192, 'x')));
    EXPECT_EQ("-28", ini_read(path, "update", "ret", ""));
    // No temporary copy named with this process id is left behind after the refused write.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp" + std::to_string(getpid())));
}
