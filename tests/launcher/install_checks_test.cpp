// Installation checks: foreign shared libraries against the manifest, and
// detached signatures of the application, its libraries and the launcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "oslayer/file_signature.h"
#include "launcher/install_checks.h"
#include "tests/oslayer/signing_support.h"
#include "tests/launcher/temp_folder.h"

using namespace ZeltLauncher;
using namespace ZeltLauncherTest;
using ZeltTest::TestKeys;

TEST(LauncherForeignCheck, LibrariesAgainstManifest) {
    struct Case {
        const char* name;
        const char* manifest;  // nullptr: no manifest
        std::vector<std::string> files;
        int result;
    };
    // The first manifest has a # line, CRLF endings, a blank line and trailing spaces and still
    // passes. Matching is case-sensitive. notes.so.txt, a bare so and .node files do not count as
    // libraries, but libhook.so.2 does. Subfolders are not scanned. A missing manifest fails even
    // with nothing to check.
    const Case cases[] = {
        {"all listed", "# installed files\r\nlibzelt.so\r\n\r\nlibav.so.58.1  \n", {"libzelt.so", "libav.so.58.1"}, 0},
        {"unlisted", "libzelt.so\n", {"libzelt.so", "libhook.so"}, kExitForeignLibrary},
        {"unlisted versioned", "libzelt.so\n", {"libhook.so.2"}, kExitForeignLibrary},
        {"letter case differs", "libzelt.so\n", {"LIBZELT.so"}, kExitForeignLibrary},
        {"not libraries", "", {"notes.so.txt", "so", "readme.txt", "ZeltIMLib.node"}, 0},
        {"only the top folder", "", {"plugins/libextra.so"}, 0},
        {"no manifest", nullptr, {"libzelt.so"}, kExitForeignCheckFailed},
        {"no manifest, no libraries", nullptr, {}, kExitForeignCheckFailed},
    };
    for (const Case& c : cases) {
        // A fresh folder per case keeps one case's files out of the next; path() ends in a
        // separator, as each concatenation here assumes.
        TempFolder app;
        if (c.manifest) write_file(app.path() + "install.manifest", c.manifest);
        for (const std::string& f : c.files) write_file(app.path() + f, "ELF");
        EXPECT_EQ(check_foreign_libraries(app.path()), c.result) << c.name;
    }
}

TEST(LauncherForeignCheck, MissingFolderFails) {
    // A folder that does not exist gives the same code as a missing manifest.
    EXPECT_EQ(check_foreign_libraries("/nonexistent-zelt-folder/"), kExitForeignCheckFailed);
}

namespace {

// Every test starts from four files signed with keys_, each with a name.sig beside it that the
// cases below spoil by that name, plus one unsigned file.
class LauncherSignatureCheck : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"TarvekOrrelin", "libzelt.so", "ZeltIMLib.node", "TarvekOrrelinLauncher"}) {
            // Contents differ per file, so one file's signature cannot verify another; the
            // "signature of another file" case relies on this.
            write_file(app_.path() + f, std::string("content of ") + f);
            ASSERT_TRUE(keys_.sign(app_.path() + f));
        }
        // Unsigned and not listed, yet SignedInstallationPasses returns 0, so files outside the
        // signed set are not checked.
        write_file(app_.path() + "readme.txt", "not signed, not checked");
    }
    int check(std::string* failed = nullptr) {
        return check_signatures(app_.path(), app_.path() + "TarvekOrrelinLauncher", keys_.public_key, failed);
    }
    TempFolder app_;
    TestKeys keys_;
};

}  // namespace

TEST_F(LauncherSignatureCheck, SignedInstallationPasses) { EXPECT_EQ(check(), 0); }

TEST_F(LauncherSignatureCheck, AbsentFilesAreSkipped) {
    // Only the file is removed and its .sig stays; the result 0 shows an absent file is skipped,
    // not failed.
    std::filesystem::remove(app_.path() + "TarvekOrrelin");
    EXPECT_EQ(check(), 0);
}

TEST_F(LauncherSignatureCheck, FailuresNameTheFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
        const char* file;
        int result;
    };
    // A changed file and a missing, truncated or mismatched signature all give
    // kExitSignatureInvalid; only a .sig that cannot be read gives kExitSignatureError. The
    // launcher case changes just the case of the last letter, so a one-byte change is caught.
    const Case cases[] = {
        {"changed library", [](const std::string& d) { write_file(d + "libzelt.so", "patched"); }, "libzelt.so",
         kExitSignatureInvalid},
        {"changed launcher",
         [](const std::string& d) { write_file(d + "TarvekOrrelinLauncher", "content of TarvekOrrelinLauncheR"); },
         "TarvekOrrelinLauncher", kExitSignatureInvalid},
        {"signature missing", [](const std::string& d) { std::filesystem::remove(d + "ZeltIMLib.node.sig"); },
         "ZeltIMLib.node", kExitSignatureInvalid},
        {"signature cut short",
         [](const std::string& d) { write_file(d + "TarvekOrrelin.sig", read_file(d + "TarvekOrrelin.sig").substr(0, 63)); },
         "TarvekOrrelin", kExitSignatureInvalid},
        {"signature of another file",
         [](const std::string& d) {
             // A well-formed signature over different content, judged invalid rather than
             // unreadable.
             std::filesystem::copy_file(d + "libzelt.so.sig", d + "TarvekOrrelin.sig",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "TarvekOrrelin", kExitSignatureInvalid},
        {"signature unreadable",
         [](const std::string& d) {
             std::filesystem::remove(d + "libzelt.so.sig");
             // A directory in place of the .sig makes reading fail, and that is what separates
             // kExitSignatureError from the invalid cases.
             std::filesystem::create_directory(d + "libzelt.so.sig");
         },
         "libzelt.so", kExitSignatureError},
    };
    for (const Case& c : cases) {
        TempFolder app;
        // Copies the fixture's already signed folder, so each case spoils its own copy without
        // signing again.
        for (const auto& e : std::filesystem::directory_iterator(app_.path())) {
            std::filesystem::copy_file(e.path(), app.path() + e.path().filename().string());
        }
        c.spoil(app.path());
        std::string failed;
        EXPECT_EQ(check_signatures(app.path(), app.path() + "TarvekOrrelinLauncher", keys_.public_key, &failed),
                  c.result)
            << c.name;
        // failed receives the full path of the failing file, not only its name.
        EXPECT_EQ(failed, app.path() + c.file) << c.name;
    }
}

TEST_F(LauncherSignatureCheck, OtherKeyFailsAndNoKeyIsAnError) {
    TestKeys other;
    EXPECT_EQ(check_signatures(app_.path(), app_.path() + "TarvekOrrelinLauncher", other.public_key),
              kExitSignatureInvalid);
    // A valid key from another pair makes the check invalid, while an empty key makes it an error.
    EXPECT_EQ(check_signatures(app_.path(), app_.path() + "TarvekOrrelinLauncher", ""), kExitSignatureError);
}

TEST(LauncherSignature, HexKeys) {
    // Whitespace is skipped and both letter cases parse; an odd length or a non-hex character
    // gives an empty result rather than a partial one.
    EXPECT_EQ(ZeltOs::bytes_from_hex(" 00ff7A\n"), std::string("\x00\xff\x7a", 3));
    EXPECT_EQ(ZeltOs::bytes_from_hex("abc"), "");
    EXPECT_EQ(ZeltOs::bytes_from_hex("zz"), "");
}
