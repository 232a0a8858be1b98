// Start mode rules and the companion report "instList.txt" over a scratch
// registry store.
#include <gtest/gtest.h>

#include <unistd.h>

#include "launcher/install_report.h"
#include "launcher/os_services.h"
#include "launcher/start_mode.h"
#include "oslayer/registry.h"
#include "tests/launcher/temp_folder.h"

using namespace ZeltLauncher;
using namespace ZeltLauncherTest;
using ZeltOs::RegHive;

// The table pins two rules: any argument beginning with exactly "-as" (case-sensitive, in any
// position) gives mode 5. Otherwise the current folder, with a '/' appended when missing, must
// equal the application folder byte for byte to give 0. Anything else gives 5, including an empty
// current folder and the root folder "/" even when both folders are "/".
TEST(LauncherStartMode, ArgumentsAndFolders) {
    struct Case {
        std::vector<std::string> args;
        const char* current;
        const char* app;
        // The value detect_start_mode is expected to return for this case.
        int mode;
    };
    const Case cases[] = {
        {{}, "/opt/zelt/", "/opt/zelt/", 0},
        {{}, "/opt/zelt", "/opt/zelt/", 0},  // separator added before comparing
        {{"-as"}, "/opt/zelt/", "/opt/zelt/", 5},
        {{"-asautostart"}, "/opt/zelt/", "/opt/zelt/", 5},
        {{"x", "-as1"}, "/opt/zelt/", "/opt/zelt/", 5},
        {{"-setas"}, "/opt/zelt/", "/opt/zelt/", 0},
        {{"-AS"}, "/opt/zelt/", "/opt/zelt/", 0},
        {{}, "/home/u/", "/opt/zelt/", 5},
        {{}, "/opt/Zelt/", "/opt/zelt/", 5},  // no case folding
        {{}, "/", "/", 5},                    // the system start folder
        {{}, "", "/opt/zelt/", 5},
    };
    for (const Case& c : cases) {
        // Only the last argument is printed; in each case with arguments, that is the one holding
        // the "-as" prefix or its near miss.
        EXPECT_EQ(detect_start_mode(c.args, c.current, c.app), c.mode)
            << (c.args.empty() ? "" : c.args.back()) << " in " << c.current;
    }
}

namespace {

class LauncherReportTest : public ::testing::Test {
protected:
    // The current folder is saved because write_install_report changes it, as the first report
    // test checks. TearDown restores it so later tests do not run inside a removed scratch folder.
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        saved_cwd_ = buf;
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_cwd_.c_str()), 0); }

    // The report's value for every row, by detecting in `registry`.
    std::vector<bool> detect_all(const ZeltOs::Registry& registry) {
        std::vector<bool> found;
        // One flag per row of product_table(), in table order, so index i of an expected vector
        // matches row i.
        for (const ProductRow& row : product_table()) found.push_back(detect_product(registry, row));
        return found;
    }

    // The two folders are separate. The report is written under app_; store_ backs the registry,
    // or serves as the current folder for the fallback.
    TempFolder app_;
    TempFolder store_;
    std::string saved_cwd_;
};

// The exact report text for start mode 5 when nothing is detected: an array with the mode under
// "startModel", then one object per product in table order, with no spaces.
const char* kNothingFound =
    "[{\"startModel\":5},{\"Nimbus Meeting\":false},{\"Quillpad Docs\":false},{\"Harbor Drive\":false},"
    "{\"Lumen PDF Reader\":false},{\"Tessel Screen Capture\":false},{\"Kestrel Mail\":false},"
    "{\"Orbit Notes\":false},{\"Pylon Remote Desktop\":false},{\"Signet Secure Input\":false},"
    "{\"Wayfarer VPN\":false}]";

}  // namespace

TEST_F(LauncherReportTest, EmptyMachineReplacesEarlierReport) {
    const std::string report = app_.path() + "instList.txt";
    // The old file is longer than any new report, so if writing did not truncate, leftover 'x'
    // bytes would remain and the comparison below would fail.
    write_file(report, std::string(600, 'x'));  // longer than the new report
    ZeltOs::Registry registry(store_.path());
    // The store is empty, so every row's detection is false.
    ProductDetector detect = [&](const ProductRow& row) { return detect_product(registry, row); };

    // The returned value is the path actually written: the application folder plus "instList.txt".
    EXPECT_EQ(write_install_report(app_.path(), 5, detect), report);
    EXPECT_EQ(read_file(report), kNothingFound);

    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    // getcwd gives no trailing '/', so one is added to compare with path().
    EXPECT_EQ(std::string(buf) + "/", app_.path());  // the report leaves the application folder current

    write_install_report(app_.path(), 0, detect);
    std::string second = read_file(report);
    EXPECT_EQ(second.substr(0, 17), "[{\"startModel\":0}");
    // With every flag still false and "0" as long as "5", the replacing report has the same
    // length, so no bytes of the first one survive.
    EXPECT_EQ(second.size(), std::string(kNothingFound).size());
}

TEST_F(LauncherReportTest, FallsBackToCurrentFolder) {
    // The scratch store is made current so the fallback file lands there and can be read back.
    ASSERT_EQ(chdir(store_.path().c_str()), 0);
    ProductDetector none = [](const ProductRow&) { return false; };
    // When the application folder does not exist, the report goes to the bare name in the current
    // folder, and that relative name is returned.
    EXPECT_EQ(write_install_report(app_.path() + "gone/", 0, none), "instList.txt");
    // The 18 characters include the comma, showing product objects still follow the mode.
    EXPECT_EQ(read_file(store_.path() + "instList.txt").substr(0, 18), "[{\"startModel\":0},");
}

// Each detection method against installed and near-miss registry contents.
TEST_F(LauncherReportTest, DetectionMethods) {
    const std::string uninstall = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::string packages =
        "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\"
        "PackageRepository\\Packages";
    struct Case {
        const char* name;
        std::function<void(ZeltOs::Registry&)> install;
        // Indices into product_table() whose detection should be true; every other row must stay
        // false.
        std::vector<size_t> found;  // rows reported true
    };
    const Case cases[] = {
        {"value present",
         [&](ZeltOs::Registry& r) {
             r.create_key(RegHive::LocalMachine, uninstall + "NimbusMeeting");
             // An empty value counts: the value method checks that the named value exists, not
             // what it holds. The "key without the value" case below shows that the key alone is
             // not enough.
             r.write_value(RegHive::LocalMachine, uninstall + "NimbusMeeting", "DisplayName", {});
         },
         {0}},
        {"value name in other letter case",
         [&](ZeltOs::Registry& r) {
             r.create_key(RegHive::LocalMachine, uninstall + "SignetSecureInput");
             // The value name is written in lower case and still matches, so value-name lookup for
             // this row ignores letter case.
             r.write_value(RegHive::LocalMachine, uninstall + "SignetSecureInput", "uninstallstring", {});
         },
         {8}},
        {"key without the value",
         [&](ZeltOs::Registry& r) { r.create_key(RegHive::LocalMachine, uninstall + "NimbusMeeting"); }, {}},
        {"key method",
         [&](ZeltOs::Registry& r) { r.create_key(RegHive::CurrentUser, "Software\\Wayfarer\\VPNClient"); }, {9}},
        {"machine classes",
         [&](ZeltOs::Registry& r) {
             r.create_key(RegHive::LocalMachine,
                          "SOFTWARE\\Classes\\WOW6432Node\\CLSID\\{A3D5C7E9-1B2F-4A6C-8E0D-2F4B6D8A0C1E}");
         },
         {3}},
        {"user package",
         [&](ZeltOs::Registry& r) {
             // Rows 5 and 6 are decided from subkey names under the packages key. Only row 5 is
             // expected, so that name comparison keeps letter case.
             r.create_key(RegHive::CurrentUser, packages + "\\KestrelMail_4.2.0.0_x64__7qv2m1c9ke3d");
             r.create_key(RegHive::CurrentUser, packages + "\\orbitnotes_2.8.1.0_x64__r5k8t0w2pz6f");
         },
         {5}},  // the other subkey differs only in letter case
        {"value in the other hive",
         [&](ZeltOs::Registry& r) {
             // The same path holding a value under CurrentUser is not detected, so this row looks
             // in a different hive.
             r.create_key(RegHive::CurrentUser, "SOFTWARE\\WOW6432Node\\Pylon\\RemoteDesktop");
             r.write_value(RegHive::CurrentUser, "SOFTWARE\\WOW6432Node\\Pylon\\RemoteDesktop", "Version", {});
         },
         {}},
    };
    for (const Case& c : cases) {
        // Each case gets its own store, so keys from one case cannot make a later case pass.
        TempFolder store;
        ZeltOs::Registry registry(store.path());
        c.install(registry);
        std::vector<bool> expected(kProductCount, false);
        for (size_t i : c.found) expected[i] = true;
        EXPECT_EQ(detect_all(registry), expected) << c.name;
    }
}

// format_install_report turns found[i] into true or false for row i. Only the first two and last
// two products are checked here.
TEST(LauncherReport, FormatsFoundProducts) {
    std::vector<bool> found(kProductCount, false);
    found[0] = found[9] = true;
    std::string text = format_install_report(0, found);
    const std::string head = "[{\"startModel\":0},{\"Nimbus Meeting\":true},{\"Quillpad Docs\":false},";
    const std::string tail = ",{\"Signet Secure Input\":false},{\"Wayfarer VPN\":true}]";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // This guards the substr below, which would throw if the text were shorter than the expected
    // tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}
