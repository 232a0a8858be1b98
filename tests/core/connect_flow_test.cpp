// The connect flow's decisions with the channel, the database and the
// follow-up work replaced by a recording fake: what a connect does and in
// which order, the one pending connect, when a disconnect ends it, and what an
// outcome starts or closes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imlib/core/client.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/connect_callback.h"
#include "imlib/core/connect_services.h"
#include "imlib/net/work.h"
#include "tests/core/client_test_support.h"

namespace ZeltCloud {
namespace {

using testing_support::ConnectListenerRecord;
using testing_support::LogCapture;
using Calls = std::vector<std::string>;

// One fake serves as channel, user database and session work; every call it receives is appended
// to calls, so a test can compare the exact order.
class FakeWorld final : public IConnectChannel, public IUserDatabase, public ISessionWork {
public:
    Calls calls;
    bool channel_starts = true;
    bool session_up = false;  // what end() answers
    bool database_opens = true;
    bool settings_readable = true;
    // current() answers this handle; tests set it to null to stand for a channel that is no longer
    // current.
    ChannelHandle current_channel;
    // Captured from the start config so a test can check which callback the channel would report
    // to.
    const ICallback* status_callback = nullptr;

    ChannelHandle start(const ChannelConfig& config) override {
        calls.push_back("start channel");
        status_callback = config.status_callback;
        // When channel_starts is false, start returns a null handle, as if no channel could be
        // started.
        current_channel = channel_starts ? std::make_shared<int>(0) : nullptr;
        return current_channel;
    }
    bool end(int32_t reason) override {
        calls.push_back("end channel " + std::to_string(reason));
        return session_up;
    }
    ChannelHandle current() override { return current_channel; }

    bool open(const std::string& user) override {
        calls.push_back("open " + user);
        return database_opens;
    }
    void close() override { calls.push_back("close"); }
    void user_changed() override { calls.push_back("user changed"); }
    void keep_pull_accounts(bool pull) override {
        calls.push_back(std::string("keep pull accounts ") + (pull ? "1" : "0"));
    }
    bool settings_version(int64_t* version) override {
        calls.push_back("settings version");
        // When readable, the version is always 7, which is why the expected calls read "pull
        // settings 7".
        if (!settings_readable) return false;
        *version = 7;
        return true;
    }

    void expect_first_sync() override { calls.push_back("expect first sync"); }
    void pull_accounts() override { calls.push_back("pull accounts"); }
    void start_first_sync(bool user_changed) override {
        calls.push_back(std::string("first sync, user changed ") + (user_changed ? "1" : "0"));
    }
    void pull_settings(int64_t version) override { calls.push_back("pull settings " + std::to_string(version)); }
};

// One connection part over the fake, with a connect callback of its own.
struct Flow {
    // The client singleton's state outlives each Flow, so the previous user is set explicitly;
    // user_changed is judged against it.
    explicit Flow(const std::string& previous_user = "") {
        ZCloudClient::instance().state().exchange_user_id(previous_user);
    }
    void connect(const std::string& user, ConnectAckListener* listener, const ConnectOptions& options = {}) {
        connection.connect("token", &server, 1, user, listener, "sdk", options);
    }

    FakeWorld world;
    ConnectCallback callback;
    // Declared after world and callback, so both already exist when the connection that refers to
    // them is built.
    ClientConnection connection{ZCloudClient::instance(), ConnectServices{&world, &world, &world}, callback};
    ServerEntry server{"127.0.0.1", 1, 0, false};
};

TEST(ConnectFlowTest, ConnectSignsTheUserInBeforeTheChannelStarts) {
    struct Case {
        const char* what;
        const char* previous;
        const char* user;
        bool database_opens;
        Calls calls;
        std::vector<int32_t> storage_ready;
        bool user_changed;
    };
    // Fixed order: keep pull accounts, "user changed" only for a different user, open the database
    // (or close it for an empty user), expect first sync, start channel; storage ready reports 0
    // on success, 33002 on refusal and nothing for an empty user.
    const Case cases[] = {
        {"new user", "", "alice", true,
         {"keep pull accounts 1", "user changed", "open alice", "expect first sync", "start channel"}, {0}, true},
        {"same user again", "alice", "alice", true,
         {"keep pull accounts 1", "open alice", "expect first sync", "start channel"}, {0}, false},
        {"database refused", "bob", "alice", false,
         {"keep pull accounts 1", "user changed", "open alice", "expect first sync", "start channel"}, {33002}, true},
        {"empty user", "alice", "", true,
         {"keep pull accounts 1", "user changed", "close", "expect first sync", "start channel"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Flow flow(c.previous);
        flow.world.database_opens = c.database_opens;
        ConnectListenerRecord listener;
        ConnectOptions options;
        options.pull_accounts = 1;
        options.sync_option = 5;
        flow.connect(c.user, &listener, options);

        EXPECT_EQ(flow.world.calls, c.calls);
        EXPECT_EQ(listener.storage_ready, c.storage_ready);
        // No connect result is given before the channel answers.
        EXPECT_TRUE(listener.results.empty());
        const ClientConnection::Status status = flow.connection.status();
        EXPECT_EQ(status.user_changed, c.user_changed);
        EXPECT_EQ(status.storage_ready_reported, !c.storage_ready.empty());
        EXPECT_FALSE(status.connected);
        EXPECT_EQ(ZCloudClient::instance().state().session().user_id, c.user);
        EXPECT_EQ(ZCloudClient::instance().state().connect_settings().sync_option, 5);
        // The channel reports its outcomes to this connect's callback.
        EXPECT_EQ(flow.world.status_callback, &flow.callback);
        EXPECT_EQ(flow.callback.pending_listener(), &listener);
    }
}

// A second connect while one is pending gets 30015 and an error log line, makes no fake calls, and
// changes neither the user nor the sync option.
TEST(ConnectFlowTest, ConnectWhilePendingAnswers30015AndTouchesNothing) {
    Flow flow;
    ConnectListenerRecord first, second;
    ConnectOptions options;
    options.sync_option = 5;
    flow.connect("alice", &first, options);
    flow.world.calls.clear();

    ConnectOptions other;
    other.sync_option = 9;
    other.pull_settings = 1;
    LogCapture log;
    flow.connect("bob", &second, other);
    EXPECT_EQ(log.level_of("P-code-C;;;connect;;;pending"), 1);
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0].code, 30015);
    EXPECT_TRUE(second.storage_ready.empty());
    EXPECT_TRUE(flow.world.calls.empty());
    EXPECT_EQ(ZCloudClient::instance().state().session().user_id, "alice");
    EXPECT_EQ(ZCloudClient::instance().state().connect_settings().sync_option, 5);
    EXPECT_EQ(flow.callback.pending_listener(), &first);
    EXPECT_TRUE(first.results.empty());
}

TEST(ConnectFlowTest, DisconnectEndsThePendingConnectOnceItsChannelCanReportNoMore) {
    struct Case {
        const char* what;
        bool channel_starts;
        bool session_up;
        bool still_current;
        Calls calls;
        bool finished;
    };
    // disconnect(4) passes its reason on to the channel; the pending connect is finished when a
    // session was up, the channel is no longer current or none was started; only a current channel
    // without a session stays unfinished.
    const Case cases[] = {
        {"session up: DISCONNECT sent", true, true, true, {"end channel 4"}, true},
        {"racing channel given up", true, false, false, {"end channel 4"}, true},
        {"channel still current without a session", true, false, true, {"end channel 4"}, false},
        {"no channel started", false, false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Flow flow;
        flow.world.channel_starts = c.channel_starts;
        ConnectListenerRecord first, second;
        flow.connect("alice", &first);
        flow.world.calls.clear();
        flow.world.session_up = c.session_up;
        if (!c.still_current) flow.world.current_channel = nullptr;

        flow.connection.disconnect(4);
        EXPECT_EQ(flow.world.calls, c.calls);
        EXPECT_EQ(flow.callback.finished(), c.finished);
        // Either way the pending listener is dropped and never given a result.
        EXPECT_EQ(flow.callback.pending_listener(), nullptr);
        EXPECT_TRUE(first.results.empty());

        // A channel that may still report keeps the next connect out.
        flow.connect("alice", &second);
        // An unfinished connect still blocks the next one, which is answered 30015.
        if (c.finished) {
            EXPECT_TRUE(second.results.empty());
            EXPECT_EQ(flow.callback.pending_listener(), &second);
        } else {
            ASSERT_EQ(second.results.size(), 1u);
            EXPECT_EQ(second.results[0].code, 30015);
        }
    }
}

TEST(ConnectFlowTest, AcceptedConnectionStartsItsFollowUpInOrder) {
    struct Case {
        const char* what;
        const char* previous;
        uint8_t pull_accounts;
        uint8_t pull_settings;
        bool settings_readable;
        Calls calls;
    };
    // After acceptance: pull accounts only if asked, then first sync with the user-changed flag,
    // then the settings version and its pull only if asked and readable.
    const Case cases[] = {
        {"everything", "", 1, 1, true,
         {"pull accounts", "first sync, user changed 1", "settings version", "pull settings 7"}},
        {"settings version unreadable", "", 0, 1, false, {"first sync, user changed 1", "settings version"}},
        {"same user, nothing to pull", "alice", 0, 0, true, {"first sync, user changed 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Flow flow(c.previous);
        flow.world.settings_readable = c.settings_readable;
        ConnectListenerRecord listener;
        ConnectOptions options;
        options.pull_accounts = c.pull_accounts;
        options.pull_settings = c.pull_settings;
        flow.connect("alice", &listener, options);
        flow.world.calls.clear();

        // The arguments (true, false) stand for an accepted connection.
        flow.connection.on_result(true, false);
        EXPECT_EQ(flow.world.calls, c.calls);
        EXPECT_TRUE(flow.connection.connected());
    }
}

TEST(ConnectFlowTest, LocalFailureClosesTheChannelAndARefusalLeavesIt) {
    {
        SCOPED_TRACE("local failure");
        Flow flow;
        ConnectListenerRecord listener;
        flow.connect("alice", &listener);
        flow.connection.set_connected(true);
        flow.world.calls.clear();
        // The arguments (false, true) stand for a local failure: the channel is ended with reason
        // 3 and the connection drops it.
        flow.connection.on_result(false, true);
        EXPECT_EQ(flow.world.calls, (Calls{"end channel 3"}));
        EXPECT_FALSE(flow.connection.connected());
        // The channel was let go: a disconnect has none to end.
        flow.connection.disconnect(2);
        EXPECT_EQ(flow.world.calls, (Calls{"end channel 3"}));
    }
    {
        SCOPED_TRACE("refused by the server");
        Flow flow;
        ConnectListenerRecord listener;
        flow.connect("alice", &listener);
        flow.world.calls.clear();
        // The arguments (false, false) stand for a refusal: the channel is left as it is, so the
        // later disconnect ends it with its own reason, 2.
        flow.connection.on_result(false, false);
        EXPECT_TRUE(flow.world.calls.empty());
        EXPECT_FALSE(flow.connection.connected());
        flow.connection.disconnect(2);
        EXPECT_EQ(flow.world.calls, (Calls{"end channel 2"}));
    }
}

}  // namespace
}  // namespace ZeltCloud
