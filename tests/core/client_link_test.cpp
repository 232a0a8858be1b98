// The client wired to a real link channel and the development server on
// loopback: connect acknowledgements and their codes, and chat messages sent
// through the message command, confirmed, refused or left unanswered. Time
// moves only when a test advances the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/link/link_server.h"
#include "imlib/core/client.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/client_connection.h"
#include "clock/clock.h"
#include "imlib/core/connack_codes.h"
#include "imlib/core/connect_callback.h"
#include "imlib/core/sync_mark.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/storage/im_database.h"
#include "imlib/storage/storage_records.h"
#include "tests/core/client_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/forwarding_callback.h"
#include "tests/support/waitable_recorder.h"

namespace ZeltCloud {
namespace {

using std::chrono::milliseconds;
using testing_support::LogCapture;
using testing_support::TempDir;

using ZeltTest::eventually;

// Records what the dispatch thread reports, for the test thread to wait on.
template <class Entry>
class Recorder {
public:
    // Every access to entries_ goes through recorder_, whether to record, wait or read. This is
    // how the dispatch thread that adds entries and the test thread that reads them share the
    // vector.
    void add(Entry e) {
        recorder_.record([&] { entries_.push_back(std::move(e)); });
    }
    // Waits (bounded) until at least n entries arrived; answers all of them.
    std::vector<Entry> wait(size_t n) {
        // The wait is bounded by the recorder's 10000 ms, so callers check how many entries
        // actually came back before they index them.
        recorder_.wait([&] { return entries_.size() >= n; });
        return now();
    }
    // Returns a copy at once, without waiting. Tests use it to show that nothing more arrived.
    std::vector<Entry> now() const {
        return recorder_.read([&] { return entries_; });
    }

private:
    // This 10000 ms bound applies to every wait on this recorder.
    ZeltTest::WaitableRecorder recorder_{milliseconds(10000)};
    std::vector<Entry> entries_;
};

// What a connect listener reports. value2 carries the acknowledgement allowance, for example 4000
// for a 2000 ms round trip. The exception recorder reuses this type, with its subcode in value1.
struct ConnectResult {
    int32_t code;
    std::string user_id;
    int32_t value1;
    int32_t value2;
    std::string text;
};

struct ConnectRecorder : ConnectAckListener {
    Recorder<ConnectResult> results;
    Recorder<int32_t> storage_ready;
    void onConnectResult(int32_t code, const std::string& user_id, int32_t value1, int32_t value2,
                         const std::string& text) override {
        results.add({code, user_id, value1, value2, text});
    }
    void onStorageReady(int32_t code) override { storage_ready.add(code); }
};

// What a send listener reports: the status, then the text argument as the message uid, then the
// value argument as the time.
struct SendResult {
    int32_t status;
    std::string uid;
    int64_t time;
};

struct SendRecorder : PublishAckListener {
    Recorder<SendResult> results;
    void result(int32_t status, const std::string& text, int64_t value) override {
        results.add({status, text, value});
    }
};

// Accepts chat messages like the default handler and keeps the last body.
class CapturingHandler : public ZeltDev::TopicHandler {
public:
    // Runs on the server's thread while the test reads last(), so both take the mutex. Each
    // accepted request gets the next uid, UID-1, UID-2 and so on, counted from the handler's
    // creation.
    ZeltDev::LinkReply handle(const ZeltDev::LinkRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = request;
        ZeltDev::LinkReply reply;
        reply.message_uid = "UID-" + std::to_string(++count_);
        return reply;
    }
    ZeltDev::LinkRequest last() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    ZeltDev::LinkRequest last_;
    int count_ = 0;
};

// The server's accept time and its query answers come from this value, for example the answer
// kStart / 1000 in seconds.
constexpr int64_t kStart = 1700000000000LL;  // the manual clock's wall time

class ClientLinkTest : public ::testing::Test {
protected:
    // The clock is set before the server starts and before the client exists. The handler takes
    // the ppMsgP topic, where the sends in these tests arrive.
    void SetUp() override {
        clock_.set_wall_ms(kStart);
        ASSERT_TRUE(server_.start());
        server_.register_handler("ppMsgP", handler_);
        client_ = ZCloudClient::init("appkey", "app", "dev", dir_.path().c_str());
        ASSERT_NE(client_, nullptr);
        entry_ = ServerEntry{"127.0.0.1", server_.port()};
    }
    void TearDown() override {
        // Channels are ended before the server stops, so no worker is still talking to a stopped
        // server.
        testing_support::end_channels();
        server_.stop();
    }

    // Starts a connect; a fresh token each time, so no channel is reused.
    void start_connect(const std::string& token, const char* user, ConnectRecorder* listener,
                       const ConnectOptions& options = {}) {
        ZCloudClient::connect(token.c_str(), &entry_, 1, user, listener, "sdk", options);
    }
    // With no result it returns code -1, so the expectations fail visibly instead of the code
    // reading an empty vector.
    ConnectResult connect(const std::string& token, const char* user, ConnectRecorder* listener) {
        start_connect(token, user, listener);
        const std::vector<ConnectResult> results = listener->results.wait(1);
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? ConnectResult{-1, "", 0, 0, ""} : results[0];
    }
    // Connects as alice and stores a text message to bob as sending (10).
    int32_t connect_and_store_message() {
        // Flags 3 are registered for the text type and come back in the sent body as part of
        // sessionId.
        ZCloudClient::reg_msg("ZC:TxtMsg", 3);
        const ConnectResult r = connect("alice", "alice", &alice_);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(eventually([] { return CWork::current_session_state() == kSessionConnected; }));
        // The row is stored as sending before any send, and its id is what send() passes, so the
        // acknowledgement can update that row.
        const int32_t id = ZCloudClient::save_msg("bob", 1, "ZC:TxtMsg", "alice", "{\"content\":\"hi\"}", false, 0,
                                                  kSendSending, 0, "hi", "");
        EXPECT_GT(id, 0);
        EXPECT_EQ(stored(id).send_status, kSendSending);
        return id;
    }
    bool send(int32_t id, SendRecorder* listener, bool option_flag = false) {
        return ZCloudClient::send_msg(1, "bob", 0, "ZC:TxtMsg", "{\"content\":\"hi\"}", "", "", id, nullptr, 0,
                                      listener, option_flag);
    }
    MessageRecord stored(int32_t id) {
        MessageRecord record;
        EXPECT_TRUE(ImDatabase::instance().messages().get_message(id, &record));
        return record;
    }
    // Lets the channel worker run two whole loop iterations.
    void let_worker_run() {
        // Counts from the iterations at the time of the call and waits for two more. At least one
        // whole loop has then started after the clock moved.
        const uint64_t start = CWork::current_iterations();
        ASSERT_TRUE(eventually([&] { return CWork::current_iterations() >= start + 2; }));
    }

    // Outlives the test: the client's threads read the clock until the
    // process ends.
    static ManualClock& shared_clock() {
        // A function-local static, so the clock is built once on first use and never destroyed
        // while the client's threads may still read it.
        static ManualClock clock(kStart);
        return clock;
    }
    // scoped_ is declared after clock_, so it is built with the shared clock already bound.
    ManualClock& clock_ = shared_clock();
    ScopedClock scoped_{&clock_};
    TempDir dir_;
    ZeltDev::LinkServer server_;
    std::shared_ptr<CapturingHandler> handler_ = std::make_shared<CapturingHandler>();
    ZCloudClient* client_ = nullptr;
    ServerEntry entry_;
    ConnectRecorder alice_;
};

TEST_F(ClientLinkTest, ConnectReportsTheUserAndStorageReadyOnce) {
    LogCapture log;
    ZeltDev::LinkFaults faults;
    // The allowance is twice the measured round trip, so a 2000 ms delay gives 4000, which is
    // within the 3000 to 10000 range tested below.
    faults.connack_delay_ms = 2000;  // round trip 2000 ms: allowance 4000 ms
    server_.set_faults(faults);
    ConnectOptions options;
    options.channel_flag_b = 1;
    options.channel_extra = "extra";
    start_connect("alice#pc", "alice", &alice_, options);
    // The test waits for the server to see the connect before advancing, so the 2000 ms fall
    // between the connect being sent and its acknowledgement.
    ASSERT_TRUE(eventually([&] { return server_.stats().connects == 1; }));
    clock_.advance(2000);
    const std::vector<ConnectResult> results = alice_.results.wait(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[0].user_id, "alice");
    EXPECT_EQ(results[0].value1, 0);
    EXPECT_EQ(results[0].value2, 4000);
    EXPECT_EQ(results[0].text, "zelt devserver");  // the server text, passed on
    // Readiness came once, from connect, because a user id was given.
    EXPECT_EQ(alice_.storage_ready.now(), std::vector<int32_t>{0});

    // The channel carried the client's identity to the server.
    const ZeltDev::LinkStats stats = server_.stats();
    // The will topic carries the app name, the client id the device id, and extra the connect
    // option.
    EXPECT_EQ(stats.will_topic, "app");
    EXPECT_EQ(stats.client_id, "dev");
    EXPECT_EQ(stats.app_key, "appkey");
    EXPECT_EQ(stats.extra, "extra");
    EXPECT_TRUE(client_->connection().connected());
    EXPECT_EQ(client_->connection().status().server_time_at_accept, kStart);
    // An accepted acknowledgement logs its user id at level 2.
    EXPECT_EQ(log.level_of("P-reason-C;;;connectack;;;userid:alice"), 2);

    server_.set_faults(ZeltDev::LinkFaults());
    // Without a user id at connect, the acknowledgement opens the reported
    // user's database and reports storage readiness, once.
    ConnectRecorder anonymous;
    EXPECT_EQ(connect("alice#2", "", &anonymous).code, 0);
    EXPECT_EQ(anonymous.storage_ready.now(), std::vector<int32_t>{0});
    EXPECT_EQ(ImDatabase::instance().user_id(), "alice");

    // Connect already reported it for this user: the acknowledgement does not.
    ConnectRecorder again;
    EXPECT_EQ(connect("alice#3", "alice", &again).code, 0);
    // Still only the single 0 from connect, and user_changed is false because the user stayed
    // alice. The first listener received no further result.
    EXPECT_EQ(again.storage_ready.now(), std::vector<int32_t>{0});
    EXPECT_FALSE(client_->connection().status().user_changed);
    EXPECT_EQ(alice_.results.now().size(), 1u);

    // Server pushes are read and handed to the method table.
    server_.push_publish("s_ntf", "alice", "payload", 1);
    EXPECT_TRUE(eventually([&] { return log.has("P-reason-C;;;on_notify;;;Method:s_ntf"); }));
}

TEST_F(ClientLinkTest, SendMsgGuards) {
    LogCapture log;
    // A null listener is refused before any other check and logged at level 1.
    EXPECT_FALSE(send(1, nullptr));
    EXPECT_EQ(log.level_of("P-reason-C;;;send_msg;;;listener NULL"), 1);
    const std::string long_target(65, 't'), long_name(257, 'n'), longest_name(256, 'n');
    struct Case {
        const char* target;
        const char* object_name;
    };
    // Targets longer than 64 characters and object names longer than 256 are refused, as are null
    // and empty ones. Each refusal reports 33003 once, at once, with an empty uid and a zero time.
    const Case refused[] = {{nullptr, "ZC:TxtMsg"}, {"", "ZC:TxtMsg"},        {long_target.c_str(), "ZC:TxtMsg"},
                            {"bob", nullptr},       {"bob", ""},              {"bob", long_name.c_str()}};
    for (const Case& c : refused) {
        SendRecorder listener;
        EXPECT_FALSE(ZCloudClient::send_msg(1, c.target, 0, c.object_name, "{}", "", "", 0, nullptr, 0, &listener,
                                            false));
        const std::vector<SendResult> results = listener.results.now();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, 33003);
        EXPECT_EQ(results[0].uid, "");
        EXPECT_EQ(results[0].time, 0);
    }
    // Within the limits the message reaches the channel (none here: 30001).
    SendRecorder listener;
    // At exactly 64 and 256 characters the send is accepted. This test never connected, so the
    // channel is absent and the listener gets 30001 right away.
    EXPECT_TRUE(ZCloudClient::send_msg(1, std::string(64, 't').c_str(), 0, longest_name.c_str(), "{}", "", "", 0,
                                       nullptr, 0, &listener, false));
    ASSERT_EQ(listener.results.now().size(), 1u);
    EXPECT_EQ(listener.results.now()[0].status, 30001);
}

TEST_F(ClientLinkTest, RefusalsReachTheListenerWithTheirCodes) {
    struct Case {
        uint16_t status;
        int32_t code;
        const char* log_detail;
        const char* text;
    };
    // Connack statuses 1 to 11 map to fixed codes, with 10 and 11 mapping to 31020 and 31021.
    // Status 13 maps to 31023 and passes on the server's text. Unknown statuses, here 12 and 14,
    // become 31031 and are logged with their number.
    const Case cases[] = {
        {1, 31001, "version incorrect", ""},
        {2, 31002, "id reject", ""},
        {3, 31003, "server unavaliable", ""},
        {4, 31004, "username/password error", ""},
        {5, 31005, "not authorized", ""},
        {6, 31006, "redirect", ""},
        {7, 31007, "package name invalid", ""},
        {8, 31008, "APP blocked/deleted", ""},
        {9, 31009, "user blocked", ""},
        {10, 31020, "token expire", ""},
        {11, 31021, "device error", ""},
        {12, 31031, "unknown code:12", ""},
        {13, 31023, "login other device", "logged in elsewhere"},
        {14, 31031, "unknown code:14", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LogCapture log;
        ConnectRecorder listener;
        // A "refuse:N" token makes the development server refuse with status N. Each time the
        // refusal reaches the listener with an empty user and zero values.
        const ConnectResult r = connect("refuse:" + std::to_string(c.status), "alice", &listener);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.user_id, "");
        EXPECT_EQ(r.value1, 0);
        EXPECT_EQ(r.value2, 0);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(listener.storage_ready.now(), std::vector<int32_t>{0});  // from connect only
        EXPECT_EQ(log.level_of(std::string("P-reason-C;;;connectack;;;") + c.log_detail), 1);
        EXPECT_FALSE(client_->connection().connected());
    }

    // Accepted without a user id: 31004, and the client closes the channel.
    LogCapture log;
    ConnectRecorder listener;
    // This token is accepted with no user id. The client treats that as 31004 and closes with
    // destroy type 3, which the server records as the disconnect reason.
    const ConnectResult r = connect("nouser", "alice", &listener);
    EXPECT_EQ(r.code, 31004);
    EXPECT_EQ(log.level_of("P-reason-C;;;connectack;;;userid null"), 1);
    EXPECT_EQ(log.level_of("P-reason-C;;;destroy;;;type:3"), 1);
    EXPECT_TRUE(eventually([&] { return server_.stats().last_disconnect_reason == 3; }));
    EXPECT_FALSE(client_->connection().connected());
}

// Reuses ConnectResult: the subcode goes into value1 and the user id stays empty.
struct ExceptionRecorder : ExceptionListener {
    Recorder<ConnectResult> exceptions;
    void onException(int32_t code, int32_t subcode, const std::string& text) override {
        exceptions.add({code, "", subcode, 0, text});
    }
    void onHeartbeat() override {}
};

TEST_F(ClientLinkTest, OutcomeThatNobodyAwaitsGoesToTheExceptionListener) {
    // Lives for the process, as the application's listeners do: the client
    // keeps it after the test.
    static ExceptionRecorder& exceptions = *new ExceptionRecorder();
    ZCloudClient::set_exception_listener(&exceptions);
    ZeltDev::LinkFaults faults;
    faults.withhold_connack = true;
    server_.set_faults(faults);
    ConnectRecorder listener;
    // The acknowledgement is withheld, so the caller can give up waiting before the refusal
    // arrives.
    start_connect("refuse:13", "alice", &listener);
    ASSERT_TRUE(eventually([&] { return server_.stats().connects == 1; }));
    ConnectCallback::instance().abandon(false);  // the caller stopped waiting
    // Marked connected by hand, so that the refusal arriving later can be seen to clear the flag.
    client_->connection().set_connected(true);
    server_.release_withheld();

    // With no waiter left, the refusal goes to the exception listener as 31023 with the server's
    // text. The connect listener hears nothing, and the callback counts as finished.
    const std::vector<ConnectResult> seen = exceptions.exceptions.wait(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, 31023);
    EXPECT_EQ(seen[0].value1, 0);
    EXPECT_EQ(seen[0].text, "logged in elsewhere");
    EXPECT_TRUE(listener.results.now().empty());
    EXPECT_FALSE(client_->connection().connected());
    EXPECT_TRUE(ConnectCallback::instance().finished());
}

// A command as the dispatch thread drives it through its waiter.
struct CommandRecorder : ICallback {
    Recorder<std::string> calls;
    void setData(const uint8_t* data, size_t length) override {
        calls.add("data:" + std::string(reinterpret_cast<const char*>(data), length));
    }
    void result(int32_t code, const std::string& text, int32_t, int32_t, const std::string&) override {
        calls.add("result:" + std::to_string(code) + ":" + text);
    }
    void setExtra(const std::string& text, int64_t) override { calls.add("extra:" + text); }
};

// Counts only heartbeats; exceptions are ignored.
struct HeartbeatRecorder : ExceptionListener {
    Recorder<int> beats;
    void onException(int32_t, int32_t, const std::string&) override {}
    void onHeartbeat() override { beats.add(1); }
};

TEST_F(ClientLinkTest, QueryAnswerAndHeartbeatReachTheirReceivers) {
    static HeartbeatRecorder& heartbeat = *new HeartbeatRecorder();  // kept by the client
    ZCloudClient::set_exception_listener(&heartbeat);
    ASSERT_EQ(connect("alice", "alice", &alice_).code, 0);
    ASSERT_TRUE(eventually([] { return CWork::current_session_state() == kSessionConnected; }));

    // The development server answers a query with its own payload.
    static CommandRecorder& command = *new CommandRecorder();  // outlives a late answer
    const std::string payload = "ask";
    CWork::send_query("qryInfo", "bob", reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), forward_to(command));
    // The data callback echoes the query's payload, and the result then carries code 0 with the
    // server's time in seconds, kStart / 1000.
    EXPECT_EQ(command.calls.wait(2),
              (std::vector<std::string>{"data:ask", "result:0:" + std::to_string(kStart / 1000)}));

    // Beats are counted before the advance, so the test waits for exactly one more.
    const size_t beats = heartbeat.beats.now().size();
    clock_.advance(10000);  // keep-alive ping
    EXPECT_EQ(heartbeat.beats.wait(beats + 1).size(), beats + 1);
}

TEST(ConnAckAllowanceTest, FollowsTheRoundTrip) {
    struct Case {
        uint64_t sent, now, allowance;
    };
    // The allowance is zero when now is not after sent. Otherwise it is twice the round trip, at
    // least 3000 and at most 10000. For example 1000 ms gives 3000, 1501 ms gives 3002, and 5001
    // ms gives 10000.
    const Case cases[] = {
        {1000, 1000, 0}, {2000, 1000, 0},     {1000, 2000, 3000},   {0, 1500, 3000},
        {0, 1501, 3002}, {0, 5000, 10000},    {0, 5001, 10000},     {0, 90000, 10000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connack_allowance(c.sent, c.now), c.allowance) << c.sent << " " << c.now;
    }
}

TEST_F(ClientLinkTest, SentMessageIsConfirmedWithTheServersUidAndTime) {
    const int32_t id = connect_and_store_message();
    // The acknowledgement then carries kStart + 1234, which becomes the result time, the row's
    // send time and the send mark.
    clock_.advance(1234);  // the server's time of the acknowledgement
    client_->sync().set_first_sync_done(true);  // confirmations now move the sent mark
    SendRecorder listener;
    EXPECT_TRUE(send(id, &listener, true));
    const std::vector<SendResult> results = listener.results.wait(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[0].uid, "UID-1");
    EXPECT_EQ(results[0].time, kStart + 1234);

    const MessageRecord row = stored(id);
    EXPECT_EQ(row.send_status, kSendSent);
    EXPECT_EQ(row.message_uid, "UID-1");
    EXPECT_EQ(row.send_time, kStart + 1234);
    ConversationRecord conversation;
    ASSERT_TRUE(ZCloudClient::conv("bob", 1, &conversation));
    EXPECT_EQ(conversation.latest_message_id, id);
    EXPECT_EQ(conversation.latest_message.send_status, kSendSent);
    EXPECT_EQ(conversation.latest_message.message_uid, "UID-1");
    // The acknowledgement time matches the client's own clock here, so the delta stays 0.
    EXPECT_EQ(ZCloudClient::deltatime(), 0);
    SyncMarks marks;
    ASSERT_TRUE(read_sync_marks(ImDatabase::instance(), "alice", &marks));
    EXPECT_EQ(marks.send_time, kStart + 1234);
    // Only the send mark moved; the sync mark stays 0 because no sync ran.
    EXPECT_EQ(marks.sync_time, 0);

    // What the server received: the registry flags plus 4 as sessionId.
    const ZeltDev::LinkRequest request = handler_->last();
    EXPECT_EQ(request.target_id, "bob");
    EXPECT_EQ(request.qos, 1);
    PbEnvironment env;
    ASSERT_TRUE(env.register_csmsg());
    auto body = env.new_reader("UpStreamMessage", reinterpret_cast<const uint8_t*>(request.payload.data()),
                               request.payload.size());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->get_string("classname"), "ZC:TxtMsg");
    // sessionId carries the registered flags 3 plus 4, which gives 7.
    EXPECT_EQ(body->get_int("sessionId"), 3 + 4);
    EXPECT_EQ(body->get_string("content"), "{\"content\":\"hi\"}");

    // Exactly one report per command.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(listener.results.now().size(), 1u);
}

TEST_F(ClientLinkTest, MessageRefusedByAClosedChannelFails) {
    const int32_t id = connect_and_store_message();
    server_.close_connections();
    // The test waits until the workers are idle and no work is current, so the send that follows
    // meets no channel.
    ASSERT_TRUE(CWork::wait_workers_idle(10000));
    ASSERT_EQ(CWork::current(), nullptr);

    SendRecorder listener;
    // send_msg still returns true. The channel's refusal reports 30001 at once, with the row's own
    // send time, and marks the row failed.
    EXPECT_TRUE(send(id, &listener));  // handed to the channel, which refuses it at once
    const std::vector<SendResult> results = listener.results.now();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 30001);
    EXPECT_EQ(results[0].uid, "");
    EXPECT_EQ(results[0].time, stored(id).send_time);
    EXPECT_EQ(stored(id).send_status, kSendFailed);
}

TEST_F(ClientLinkTest, UnansweredMessageTimesOutAfter30Seconds) {
    ZeltDev::LinkFaults faults;
    faults.withhold_acks = true;
    server_.set_faults(faults);
    const int32_t id = connect_and_store_message();
    LogCapture log;
    SendRecorder listener;
    EXPECT_TRUE(send(id, &listener));
    ASSERT_TRUE(eventually([&] { return server_.stats().publishes == 1; }));
    // Keep-alive answers are not withheld; the acknowledgement is.
    clock_.advance(30000);
    // Two whole loops make sure the worker has seen the advanced time before the test checks that
    // no result came.
    let_worker_run();
    EXPECT_TRUE(listener.results.now().empty());
    clock_.advance(1000);
    const std::vector<SendResult> results = listener.results.wait(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 30003);
    EXPECT_EQ(stored(id).send_status, kSendFailed);
    EXPECT_TRUE(log.has("P-code-C;;;send_msg;;;30003"));

    // A late acknowledgement finds no waiter and reports nothing more.
    faults.withhold_acks = false;
    server_.set_faults(faults);
    // The released acknowledgement is for a send already failed; the pause leaves time for any
    // second report to show up.
    server_.release_withheld();
    let_worker_run();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(listener.results.now().size(), 1u);
}

}  // namespace
}  // namespace ZeltCloud
