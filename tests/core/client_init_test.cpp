// init, reset on another app key, the entry points before init, listener
// registration and the type registries.
#include <gtest/gtest.h>

#include <string>

#include "imlib/core/client.h"
#include "imlib/core/client_connection.h"
#include "imlib/net/link_cipher.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/storage/im_database.h"
#include "tests/core/client_test_support.h"

namespace ZeltCloud {
namespace {

using testing_support::ConnectListenerRecord;
using testing_support::LogCapture;
using testing_support::TempDir;

// Does nothing on each callback; it only fills the message slot, so tests can compare the pointer
// the client holds with this object's address.
struct NullMessageListener : MessageListener {
    void onReceivedBatch(const std::vector<MessageRecord*>&, int32_t, int32_t) override {}
    void onReceived(const MessageRecord&, int32_t, int32_t, int32_t, int32_t) override {}
};
// Fills the exception slot in the same way, with no behaviour of its own.
struct NullExceptionListener : ExceptionListener {
    void onException(int32_t, int32_t, const std::string&) override {}
    void onHeartbeat() override {}
};

// Each refused case has a null or empty app key, a null app name or device id, or a null or empty
// folder. Init then returns null and logs exactly one line at level 1.
TEST(ClientInitTest, RefusesMissingArguments) {
    LogCapture log;
    struct Case {
        const char *key, *name, *device, *dir;
    };
    const Case refused[] = {
        {nullptr, "app", "dev", "/tmp"}, {"key", nullptr, "dev", "/tmp"}, {"key", "app", nullptr, "/tmp"},
        {"key", "app", "dev", nullptr},  {"", "app", "dev", "/tmp"},      {"key", "app", "dev", ""},
    };
    for (const Case& c : refused) {
        log.lines.clear();
        EXPECT_EQ(ZCloudClient::init(c.key, c.name, c.device, c.dir), nullptr);
        ASSERT_EQ(log.lines.size(), 1u);
        // The same reason text is logged whichever argument was missing, so the log does not say
        // which one it was.
        EXPECT_EQ(log.lines[0].text, "P-reason-C;;;init;;;parameter invalid");
        EXPECT_EQ(log.lines[0].flag, 1);
    }
    // Checked after all six refusals: none of them made a client current or started the client's
    // threads.
    EXPECT_EQ(ZCloudClient::current(), nullptr);
    EXPECT_FALSE(ZCloudClient::instance().threads().running());

    // An empty app name and device id are accepted.
    TempDir dir;
    EXPECT_NE(ZCloudClient::init("key", "", "", dir.path().c_str()), nullptr);
}

// A folder without a trailing separator gets "/" appended, so "/data/im" becomes "/data/im/" and
// "x" becomes "x/". A folder that already ends in "/" or "\" is stored unchanged, which keeps the
// Windows form as given.
TEST(ClientInitTest, DataRootEndsInOneSeparator) {
    struct Case {
        const char* dir;
        const char* stored;
    };
    const Case cases[] = {
        {"/data/im", "/data/im/"},
        {"/data/im/", "/data/im/"},
        {"C:\\data\\im\\", "C:\\data\\im\\"},
        {"x", "x/"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new app key each time, so every init stores its folder.
        const std::string key = "key" + std::to_string(n++);
        ZCloudClient* client = ZCloudClient::init(key.c_str(), "app", "dev", c.dir);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->state().identity().data_root, c.stored) << c.dir;
    }
}

// A second init with the same key returns the same client and logs nothing. The other name, device
// id and folder it receives are ignored: the first identity, listener and running threads stay.
TEST(ClientInitTest, SameAppKeyIsANoOp) {
    TempDir dir;
    LogCapture log;
    ZCloudClient* client = ZCloudClient::init("key", "app", "dev1", dir.path().c_str());
    ASSERT_NE(client, nullptr);
    // Init logs the identity it took at level 2, with the device id first, then the app key, then
    // the name.
    EXPECT_TRUE(log.has("P-reason-C;;;init;;;deviceId:dev1,appid:key,appName:app"));
    EXPECT_EQ(log.level_of("P-reason-C;;;init;;;deviceId:dev1,appid:key,appName:app"), 2);
    EXPECT_EQ(client->state().identity().app_name, "app");
    EXPECT_EQ(client->state().identity().device_id, "dev1");
    NullMessageListener listener;
    ZCloudClient::set_msg_listener(&listener);

    log.lines.clear();
    EXPECT_EQ(ZCloudClient::init("key", "other", "dev2", "/elsewhere"), client);
    EXPECT_TRUE(log.lines.empty());
    // The folder is still the first one, with its separator added, and not "/elsewhere".
    EXPECT_EQ(client->state().identity().data_root, dir.path() + "/");
    EXPECT_EQ(client->state().identity().device_id, "dev1");
    EXPECT_EQ(client->state().message_listener.get(), &listener);
    EXPECT_TRUE(client->threads().running());
}

// Builds up every kind of state first: listeners, a message type, the environment flag, an open
// database (through connect), the delta time, the accounts flag and the connected flag. Init with
// a new key then has to clear all of it on the same object.
TEST(ClientInitTest, AnotherAppKeyResetsTheClientFully) {
    testing_support::SilentServer silent;
    TempDir dir;
    ZCloudClient* client = ZCloudClient::init("key1", "app", "dev", dir.path().c_str());
    ASSERT_NE(client, nullptr);
    NullMessageListener messages;
    NullExceptionListener exceptions;
    ZCloudClient::set_msg_listener(&messages);
    ZCloudClient::set_exception_listener(&exceptions);
    ZCloudClient::reg_msg("ZC:TxtMsg", 3);
    ZCloudClient::set_environment(true);
    ConnectListenerRecord connect;
    testing_support::ChannelCleanup cleanup;  // before the listener goes
    // Connects to a server that never answers, only so that connect opens this user's database and
    // reports storage ready with 0.
    ZCloudClient::connect("token", &silent.entry(), 1, "u1", &connect, "sdk", ConnectOptions{});
    ASSERT_EQ(connect.storage_ready, std::vector<int32_t>{0});
    ASSERT_TRUE(ImDatabase::instance().is_open());
    client->state().set_delta_time(1234);
    client->state().set_accounts_loaded(true);
    client->connection().set_connected(true);

    LogCapture log;
    EXPECT_EQ(ZCloudClient::init("key2", "app2", "dev2", dir.path().c_str()), client);
    // The environment falls back to false, and because that is a change it is logged.
    EXPECT_TRUE(log.has("P-code-C;;;environment;;;0"));
    EXPECT_FALSE(client->state().link_settings().environment);
    EXPECT_FALSE(ImDatabase::instance().is_open());
    EXPECT_EQ(client->state().message_listener.get(), nullptr);
    EXPECT_EQ(client->state().exception_listener.get(), nullptr);
    const UserSession session = client->state().session();
    EXPECT_EQ(session.user_id, "");
    EXPECT_EQ(session.delta_time_ms, 0);
    EXPECT_FALSE(session.accounts_loaded);
    // deltatime reads the session's delta, which the reset cleared from 1234 to 0.
    EXPECT_EQ(ZCloudClient::deltatime(), 0);
    EXPECT_FALSE(client->connection().connected());
    EXPECT_EQ(client->state().identity().app_key, "key2");
    EXPECT_TRUE(client->threads().running());
    EXPECT_FALSE(client->threads().stop_requested());
    // Registries belong to the application and survive the reset.
    int32_t flags = 0;
    EXPECT_TRUE(client->message_type_flags("ZC:TxtMsg", &flags));
    EXPECT_EQ(flags, 3);
}

// Before any init, each setter returns false and logs "client uninitialized" at level 1.
// disconnect, deltatime and set_msg_listener refuse in the same way without a return flag.
TEST(ClientInitTest, EntryPointsBeforeInitReportClientUninitialized) {
    LogCapture log;
    NullMessageListener messages;
    EXPECT_FALSE(ZCloudClient::set_deviceid("dev"));
    EXPECT_FALSE(ZCloudClient::set_environment(true));
    EXPECT_FALSE(ZCloudClient::set_devinfo("m", "m", "o", "n", "o"));
    EXPECT_EQ(ZCloudClient::deltatime(), 0);
    ZCloudClient::disconnect(2);
    ZCloudClient::set_msg_listener(&messages);
    EXPECT_FALSE(ZCloudClient::reg_msg("ZC:TxtMsg", 1));
    EXPECT_FALSE(ZCloudClient::reg_cmd({"ZC:CmdMsg"}));
    for (const char* tag : {"set_deviceid", "set_environment", "set_devinfo", "deltatime", "disconnect",
                            "set_msg_listener", "reg_msg", "reg_cmd"}) {
        EXPECT_EQ(log.level_of(std::string("P-reason-C;;;") + tag + ";;;client uninitialized"), 1) << tag;
    }
    EXPECT_EQ(ZCloudClient::instance().state().message_listener.get(), nullptr);
    // disconnect is refused before it acts, so it never logs its own code line.
    EXPECT_FALSE(log.has("P-code-C;;;disconnect;;;2"));

    ConnectListenerRecord connect;
    const ServerEntry server{"127.0.0.1", 1};
    // Connect with no client answers 33001 once and reports no storage readiness, so the
    // unreachable port is never tried.
    ZCloudClient::connect("token", &server, 1, "u1", &connect, "sdk", ConnectOptions{});
    ASSERT_EQ(connect.results.size(), 1u);
    EXPECT_EQ(connect.results[0].code, 33001);
    EXPECT_TRUE(connect.storage_ready.empty());

    // A refused send must report its status with empty text and a zero value, which the callback
    // checks on each call.
    struct SendRecord : PublishAckListener {
        std::vector<int32_t> codes;
        void result(int32_t status, const std::string& text, int64_t value) override {
            EXPECT_EQ(text, "");
            EXPECT_EQ(value, 0);
            codes.push_back(status);
        }
    } send;
    // The refusal comes back both ways: send_msg returns false and the listener receives 33001
    // exactly once.
    EXPECT_FALSE(ZCloudClient::send_msg(1, "bob", 0, "ZC:TxtMsg", "{}", "", "", 0, nullptr, 0, &send, false));
    EXPECT_EQ(send.codes, std::vector<int32_t>{33001});
}

TEST(ClientInitTest, InitRegistersTheSchemaAndSettingsReachTheLinkLayer) {
    TempDir dir;
    ZCloudClient* client = ZCloudClient::init("key", "app", "dev", dir.path().c_str());
    ASSERT_NE(client, nullptr);
    ASSERT_NE(client->state().pb_environment(), nullptr);
    EXPECT_TRUE(client->state().pb_environment()->has_schema());

    LogCapture log;
    // The key is compared by address: true selects a key other than the default, and false
    // restores the very same default pointer.
    const uint8_t* default_key = current_link_key();
    EXPECT_TRUE(ZCloudClient::set_environment(true));
    EXPECT_NE(current_link_key(), default_key);
    EXPECT_TRUE(ZCloudClient::set_environment(false));
    EXPECT_EQ(current_link_key(), default_key);
    // Only the switch to 1 is looked for here, at level 1, and not the switch back.
    EXPECT_EQ(log.level_of("P-code-C;;;environment;;;1"), 1);

    // Each text goes to the field of its own name.
    EXPECT_TRUE(ZCloudClient::set_devinfo("Maker", "Model-7", "Linux", "wifi", "Carrier"));
    EXPECT_EQ(log.level_of("P-reason-C;;;devinfo;;;manufacturer:Maker,model:Model-7,os:Linux,network:wifi,"
                           "operator:Carrier"),
              1);

    // A full reset frees the environment; the next init makes a new one.
    ZCloudClient::set_environment(true);
    // A reset while the environment is true must leave the default key selected and a fresh
    // environment in place.
    EXPECT_EQ(ZCloudClient::init("key2", "app", "dev", dir.path().c_str()), client);
    EXPECT_EQ(current_link_key(), default_key);
    ASSERT_NE(client->state().pb_environment(), nullptr);
}

TEST(ClientInitTest, ListenerSlots) {
    TempDir dir;
    LogCapture log;
    ZCloudClient* client = ZCloudClient::init("key", "app", "dev", dir.path().c_str());
    ASSERT_NE(client, nullptr);
    NullMessageListener first, second;
    ZCloudClient::set_msg_listener(&first);
    ZCloudClient::set_msg_listener(&second);
    // A second listener replaces the first; the slot holds one listener only.
    EXPECT_EQ(client->state().message_listener.get(), &second);

    // A null listener is refused and leaves the slot as it was.
    log.lines.clear();
    ZCloudClient::set_msg_listener(nullptr);
    ZCloudClient::set_filter_listener(nullptr);
    ZCloudClient::set_subscribe_listener(nullptr);
    ZCloudClient::set_exception_listener(nullptr);
    ZCloudClient::set_collection_listener(nullptr);
    EXPECT_EQ(client->state().message_listener.get(), &second);
    for (const char* tag : {"set_msg_listener", "set_filter_listener", "set_subscribe_listener",
                            "set_exception_listener", "set_collection_listener"}) {
        EXPECT_EQ(log.level_of(std::string("P-reason-C;;;") + tag + ";;;listener NULL"), 1) << tag;
    }
    // Five lines, one per refused setter: refusing a null listener logs nothing else.
    EXPECT_EQ(log.lines.size(), 5u);
}

TEST(ClientInitTest, Registries) {
    TempDir dir;
    LogCapture log;
    ZCloudClient* client = ZCloudClient::init("key", "app", "dev", dir.path().c_str());
    ASSERT_NE(client, nullptr);
    // 256 characters is the longest accepted name, so 257 is the first length refused.
    const std::string longest(256, 'n');
    const std::string too_long(257, 'n');
    struct Case {
        const char* name;
        bool accepted;
    };
    // A null name, an empty one and one of 257 characters are refused with a logged reason. Names
    // of 256 characters and "ZC:TxtMsg" are accepted without a log line.
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{too_long.c_str(), false},
                          Case{longest.c_str(), true}, Case{"ZC:TxtMsg", true}}) {
        log.lines.clear();
        EXPECT_EQ(ZCloudClient::reg_msg(c.name, 3), c.accepted);
        EXPECT_EQ(log.has("P-reason-C;;;reg_msg;;;parameter invalid"), !c.accepted);
    }
    // Registering a name again replaces its flags: 3 from the loop becomes 1.
    ZCloudClient::reg_msg("ZC:TxtMsg", 1);
    int32_t flags = -1;
    EXPECT_TRUE(client->message_type_flags("ZC:TxtMsg", &flags));
    EXPECT_EQ(flags, 1);
    EXPECT_FALSE(client->message_type_flags("ZC:ImgMsg", &flags));

    // Each command name gets its position in the list as its index, so "ZC:CmdB", the second, gets
    // 1. A message type name is not found among the commands.
    ASSERT_TRUE(ZCloudClient::reg_cmd({"ZC:CmdA", "ZC:CmdB"}));
    int32_t index = -1;
    EXPECT_TRUE(client->command_type_index("ZC:CmdB", &index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(client->command_type_index("ZC:TxtMsg", &index));
}

TEST(ClientInitTest, EnvironmentLogsOnlyChanges) {
    TempDir dir;
    LogCapture log;
    ZCloudClient* client = ZCloudClient::init("key", "app", "dev", dir.path().c_str());
    ASSERT_NE(client, nullptr);
    log.lines.clear();
    // The environment is already false after init, so this call changes nothing and logs nothing.
    // The first true logs, and the repeated true logs nothing.
    EXPECT_TRUE(ZCloudClient::set_environment(false));
    EXPECT_TRUE(ZCloudClient::set_environment(true));
    EXPECT_TRUE(ZCloudClient::set_environment(true));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "P-code-C;;;environment;;;1");
    EXPECT_EQ(log.lines[0].flag, 1);
    EXPECT_TRUE(client->state().link_settings().environment);

    EXPECT_TRUE(ZCloudClient::set_deviceid("dev2"));
    // A null device id is refused and the earlier "dev2" is kept.
    EXPECT_FALSE(ZCloudClient::set_deviceid(nullptr));
    EXPECT_EQ(client->state().identity().device_id, "dev2");
    // A null model is accepted and stored as an empty string, while the other fields keep what
    // they were given.
    EXPECT_TRUE(ZCloudClient::set_devinfo("maker", nullptr, "os", "wifi", "op"));
    const DeviceInfo info = client->state().link_settings().device_info;
    EXPECT_EQ(info.manufacturer, "maker");
    EXPECT_EQ(info.model, "");
    EXPECT_EQ(info.network_operator, "op");
}

}  // namespace
}  // namespace ZeltCloud
