// connect and disconnect as the caller sees them, and check user opening the
// signed-in user's database in its own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "imlib/core/client.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/connect_callback.h"
#include "imlib/storage/im_database.h"
#include "tests/core/client_test_support.h"

namespace ZeltCloud {
namespace {

namespace fs = std::filesystem;
using testing_support::ConnectListenerRecord;
using testing_support::LogCapture;
using testing_support::SilentServer;
using testing_support::TempDir;

class ClientConnectTest : public ::testing::Test {
protected:
    // Each test starts from a fresh client whose data root is its own temporary folder; every test
    // asserts the pointer before using it.
    void SetUp() override { client_ = ZCloudClient::init("appkey", "app", "dev", dir_.path().c_str()); }
    void TearDown() override { testing_support::end_channels(); }

    // Every connect made this way uses the fixed token "token", the one silent server and the
    // channel text "sdk", so a test varies only the user, the listener and the options.
    void connect_as(const char* user_id, ConnectAckListener* listener, ConnectOptions options = {}) {
        ZCloudClient::connect("token", &server_, 1, user_id, listener, "sdk", options);
    }
    // The per-user folder the client is expected to use, with a trailing slash as the log lines
    // show it: user "alice" gives <root>/appkey/alice/.
    std::string user_folder(const std::string& user) const { return dir_.path() + "/appkey/" + user + "/"; }

    TempDir dir_;
    ZCloudClient* client_ = nullptr;
    SilentServer silent_;  // the channel that connect starts stays quiet
    // Built from silent_, which is declared just above and so is constructed first; swapping these
    // two members would read a server that does not exist yet.
    const ServerEntry server_ = silent_.entry();
};

// Each bad parameter must be answered once through the listener with 33003 and empty fields,
// without storage being reported, without logging and without leaving a connect pending.
TEST_F(ClientConnectTest, RefusesBadParametersWithoutChangingState) {
    ASSERT_NE(client_, nullptr);
    LogCapture log;
    // 64 bytes is accepted and 65 refused, which puts the user id limit exactly at 64.
    const std::string longest(64, 'u');
    const std::string too_long(65, 'u');
    struct Case {
        const char* what;
        const char* token;
        const ServerEntry* servers;
        int32_t count;
        const char* user;
        const char* channel;
    };
    const Case cases[] = {
        {"null token", nullptr, &server_, 1, "u1", "sdk"},
        {"empty token", "", &server_, 1, "u1", "sdk"},
        {"null user id", "token", &server_, 1, nullptr, "sdk"},
        {"user id of 65 bytes", "token", &server_, 1, too_long.c_str(), "sdk"},
        {"null channel text", "token", &server_, 1, "u1", nullptr},
        {"empty channel text", "token", &server_, 1, "u1", ""},
        {"no server", "token", &server_, 0, "u1", "sdk"},
        {"null server list", "token", nullptr, 1, "u1", "sdk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectListenerRecord listener;
        // Called directly rather than through connect_as, because each case changes the token, the
        // server list or the channel text.
        ZCloudClient::connect(c.token, c.servers, c.count, c.user, &listener, c.channel, ConnectOptions{});
        ASSERT_EQ(listener.results.size(), 1u);
        EXPECT_EQ(listener.results[0].code, 33003);
        EXPECT_EQ(listener.results[0].user_id, "");
        EXPECT_EQ(listener.results[0].value1, 0);
        EXPECT_EQ(listener.results[0].value2, 0);
        EXPECT_EQ(listener.results[0].text, "");
        EXPECT_TRUE(listener.storage_ready.empty());
    }
    EXPECT_TRUE(log.lines.empty());  // reported through the listener, not logged
    // No refused call may leave a connect waiting for an acknowledgement.
    EXPECT_TRUE(ConnectCallback::instance().finished());
    EXPECT_EQ(client_->state().session().user_id, "");

    // A null listener is refused before anything else.
    ZCloudClient::connect(nullptr, nullptr, 0, nullptr, nullptr, nullptr, ConnectOptions{});
    // With no listener there is nowhere to report the refusal, so this one alone is logged, at
    // level 1.
    EXPECT_EQ(log.level_of("P-reason-C;;;connect;;;listener NULL"), 1);

    // None of this left a connect pending: a valid one goes ahead.
    ConnectListenerRecord listener;
    // The 64-byte id goes through, which shows both that the limit is inclusive and that the
    // refusals above left nothing pending.
    connect_as(longest.c_str(), &listener);
    EXPECT_EQ(listener.storage_ready, std::vector<int32_t>{0});
    EXPECT_TRUE(listener.results.empty());
    EXPECT_EQ(client_->state().session().user_id, longest);
}

TEST_F(ClientConnectTest, OpensTheUsersDatabaseAndStoresTheOptions) {
    ASSERT_NE(client_, nullptr);
    LogCapture log;
    ConnectListenerRecord listener;
    ConnectOptions options;
    options.pull_accounts = 1;
    options.notify_option = 1;
    // Stored as given; pull_settings is left unset, so it must read back as false below.
    options.sync_option = 50;
    connect_as("alice", &listener, options);

    EXPECT_EQ(listener.storage_ready, std::vector<int32_t>{0});
    EXPECT_TRUE(listener.results.empty());  // the outcome comes with the acknowledgement
    EXPECT_TRUE(ImDatabase::instance().is_open());
    EXPECT_EQ(ImDatabase::instance().user_id(), "alice");
    EXPECT_TRUE(fs::exists(user_folder("alice") + "storage"));
    EXPECT_EQ(log.level_of("P-reason-C;;;check_userid;;;db_path:" + user_folder("alice")), 2);
    const ClientState& state = client_->state();
    EXPECT_EQ(state.session().user_id, "alice");
    EXPECT_EQ(state.connect_settings().token, "token");
    EXPECT_TRUE(state.connect_settings().pull_accounts);
    EXPECT_FALSE(state.connect_settings().pull_settings);
    EXPECT_TRUE(state.connect_settings().notify_option);
    EXPECT_EQ(state.connect_settings().sync_option, 50);
    EXPECT_TRUE(client_->connection().status().storage_ready_reported);
    EXPECT_TRUE(client_->connection().status().user_changed);
    // The silent server never acknowledges, so the connect stays pending after the database is
    // opened.
    EXPECT_FALSE(ConnectCallback::instance().finished());
}

// A second connect while the first is pending is refused with 30015 and must not touch the user,
// the stored options, the database or the disk.
TEST_F(ClientConnectTest, ConnectWhilePendingAnswers30015AndChangesNothing) {
    ASSERT_NE(client_, nullptr);
    ConnectListenerRecord first, second;
    connect_as("alice", &first);
    ASSERT_EQ(first.storage_ready, std::vector<int32_t>{0});

    ConnectOptions options;
    options.sync_option = 9;
    connect_as("bob", &second, options);
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0].code, 30015);
    EXPECT_EQ(second.results[0].user_id, "");
    EXPECT_EQ(second.results[0].text, "");
    EXPECT_TRUE(second.storage_ready.empty());
    EXPECT_TRUE(first.results.empty());
    EXPECT_EQ(client_->state().session().user_id, "alice");
    // The first connect used default options; bob's sync_option 9 was never stored.
    EXPECT_EQ(client_->state().connect_settings().sync_option, 0);
    EXPECT_EQ(ImDatabase::instance().user_id(), "alice");
    EXPECT_FALSE(fs::exists(user_folder("bob")));
    EXPECT_EQ(ConnectCallback::instance().pending_listener(), &first);
}

// disconnect logs its code, clears the connected flag and the last sync time, and drops the
// pending listener, which frees the way for a new connect.
TEST_F(ClientConnectTest, DisconnectEndsThePendingConnect) {
    ASSERT_NE(client_, nullptr);
    LogCapture log;
    ConnectListenerRecord first, second;
    connect_as("alice", &first);
    // Set by hand because the silent server never completes a connection, so disconnect has
    // something to reset.
    client_->connection().set_connected(true);
    client_->sync().set_last_sync_time(100);
    ZCloudClient::disconnect(4);
    EXPECT_EQ(log.level_of("P-code-C;;;disconnect;;;4"), 1);
    EXPECT_FALSE(client_->connection().connected());
    EXPECT_EQ(client_->sync().status().last_sync_time, 0);
    EXPECT_EQ(ConnectCallback::instance().pending_listener(), nullptr);

    // The same user again: not a user change, storage reported again.
    connect_as("alice", &second);
    EXPECT_TRUE(second.results.empty());
    EXPECT_EQ(second.storage_ready, std::vector<int32_t>{0});
    // alice again, so no user change, yet storage is still reported for the new connect.
    EXPECT_FALSE(client_->connection().status().user_changed);
    EXPECT_TRUE(first.results.empty());
}

// An empty user id closes the open database and reports no storage, while the connect itself still
// becomes pending.
TEST_F(ClientConnectTest, EmptyUserIdClosesTheDatabase) {
    ASSERT_NE(client_, nullptr);
    ConnectListenerRecord first, second;
    connect_as("alice", &first);
    ASSERT_TRUE(ImDatabase::instance().is_open());
    ZCloudClient::disconnect(2);
    connect_as("", &second);
    EXPECT_FALSE(ImDatabase::instance().is_open());
    EXPECT_TRUE(second.storage_ready.empty());
    EXPECT_TRUE(client_->connection().status().user_changed);
    EXPECT_EQ(ConnectCallback::instance().pending_listener(), &second);
}

TEST_F(ClientConnectTest, UserIdThatLeavesItsFolderIsRefused) {
    ASSERT_NE(client_, nullptr);
    // Ids made only of dots, ones that climb out with "..", and ones with either kind of slash.
    const char* refused[] = {"..", ".", "../../escape", "a/b", "a\\b", "..\\x"};
    for (const char* user : refused) {
        SCOPED_TRACE(user);
        LogCapture log;
        ConnectListenerRecord listener;
        connect_as(user, &listener);
        EXPECT_EQ(listener.storage_ready, std::vector<int32_t>{33002});
        EXPECT_FALSE(ImDatabase::instance().is_open());
        EXPECT_EQ(log.level_of(std::string("P-reason-C;;;check_userid;;;invalid userid:") + user), 1);
        // Ends the pending connect so that the next case is not refused with 30015 instead.
        ZCloudClient::disconnect(2);
    }
    // Nothing was created outside the app key's folder, and no folder for
    // the refused ids inside it.
    size_t entries = 0;
    // Every path under the data root must begin with <root>/appkey, and at most one entry may
    // exist at all: the app key's folder.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        ++entries;
        EXPECT_EQ(entry.path().string().rfind(dir_.path() + "/appkey", 0), 0u) << entry.path();
    }
    EXPECT_LE(entries, 1u);

    // A plain id that merely contains dots is a folder name like any other.
    ConnectListenerRecord listener;
    // Dots inside a name are accepted; only the cases above are refused.
    connect_as("a..b", &listener);
    EXPECT_EQ(listener.storage_ready, std::vector<int32_t>{0});
    EXPECT_TRUE(fs::exists(user_folder("a..b") + "storage"));
}

TEST_F(ClientConnectTest, FolderThatCannotBeCreatedReports33002) {
    ASSERT_NE(client_, nullptr);
    // A file where the app key's folder should be.
    { std::ofstream(dir_.path() + "/appkey") << "x"; }
    LogCapture log;
    ConnectListenerRecord listener;
    connect_as("alice", &listener);
    EXPECT_EQ(listener.storage_ready, std::vector<int32_t>{33002});
    EXPECT_EQ(log.level_of("P-reason-C;;;check_userid;;;failed to create:" + user_folder("alice")), 1);
    EXPECT_FALSE(ImDatabase::instance().is_open());
}

// A folder path longer than 511 bytes makes check_user fail without creating anything, rather than
// cutting the path short.
TEST(ClientCheckUserTest, OverlongPathIsRefusedNotCut) {
    TempDir dir;
    // Data root + app key + user id past 511 bytes, each name within the
    // file system's limit.
    const std::string root = dir.path() + "/" + std::string(250, 'd');
    // root + "/" + app_key comes to 481 bytes; adding "/", 40 bytes of user and "/" gives 523,
    // past 511. The app key is 480 minus the root length, which keeps it under the 255-byte name
    // limit as long as the temporary path is short.
    const std::string app_key(480 - root.size(), 'k');
    ZCloudClient* client = ZCloudClient::init(app_key.c_str(), "app", "dev", root.c_str());
    ASSERT_NE(client, nullptr);
    LogCapture log;
    const std::string user(40, 'u');
    const std::string folder = root + "/" + app_key + "/" + user + "/";
    ASSERT_GT(folder.size(), 511u);
    EXPECT_FALSE(client->check_user(user));
    EXPECT_FALSE(ImDatabase::instance().is_open());
    // Not even the data root is created when the full path is too long.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(log.level_of("P-reason-C;;;check_userid;;;failed to create:" + folder), 1);
}

}  // namespace
}  // namespace ZeltCloud
