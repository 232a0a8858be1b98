// The one-shot server operations and the chatroom queue through the client,
// a real link channel and the development server on loopback: every command
// is exchanged with the server at least once. Time moves only when a test
// advances the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "devserver/link/link_server.h"
#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/storage/im_database.h"
#include "imlib/storage/storage_records.h"
#include "tests/core/client_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/waitable_recorder.h"

namespace ZeltCloud {
namespace {

using std::chrono::milliseconds;
using testing_support::LogCapture;
using testing_support::TempDir;

// Wall time in milliseconds that the shared manual clock starts at; every SetUp resets it, so a
// test that advances the clock leaves no offset for the next one.
constexpr int64_t kStart = 1700000000000LL;

using ZeltTest::eventually;

// Every listener interface of the server operations; each outcome is kept as
// one text ("result:0,,0", "list:a\nb", "error:33003" ...) for the test
// thread to wait on.
class Outcomes : public PublishAckListener,
                 public BizAckListener,
                 public TokenListener,
                 public BlacklistInfoListener,
                 public PushSettingListener,
                 public AccountListener,
                 public ChatroomInfoListener,
                 public UserSettingListener,
                 public ConnectAckListener,
                 public MessageListener,
                 public UserStatusListener {
public:
    // A success for add_blacklist arrives here with empty text and value 0, which gives
    // "result:0,,0". A send answers with the message uid as the text.
    void result(int32_t status, const std::string& text, int64_t value) override {
        add("result:" + std::to_string(status) + "," + text + "," + std::to_string(value));
    }
    // The status comes first and then the value, so a listed id answered by blacklist_status reads
    // "biz:0,101".
    void result(int32_t status, int32_t value) override {
        add("biz:" + std::to_string(status) + "," + std::to_string(value));
    }
    // The text may be empty: the answer to set_status is kept as "token:0,".
    void result(int32_t status, const std::string& text) override {
        add("token:" + std::to_string(status) + "," + text);
    }
    // The ids are kept as the server joins them, one per line, as in "list:bob\ncarol\ndave".
    void list(const std::string& ids) override { add("list:" + ids); }
    // push_setting and get_status both answer here, for example "setting:22:00:00,480" and
    // "setting:7,0".
    void setting(const std::string& text, int32_t value) override {
        add("setting:" + text + "," + std::to_string(value));
    }
    // Each account is written as id/type followed by a space, so two accounts end with a trailing
    // space ("accounts:mc1/7 mp1/8 "). A count of 0 gives just "accounts:".
    void accounts(const AccountRecord* a, int32_t count) override {
        std::string text = "accounts:";
        for (int32_t i = 0; i < count; ++i) text += a[i].account_id + "/" + std::to_string(a[i].type) + " ";
        add(text);
    }
    // The total member count comes first, then the id of each member listed, as in "info:1,alice".
    void info(int32_t total, const ChatroomMember* members, int32_t count) override {
        std::string text = "info:" + std::to_string(total);
        for (int32_t i = 0; i < count; ++i) text += "," + members[i].user_id;
        add(text);
    }
    void done(int64_t version) override { add("done:" + std::to_string(version)); }
    void error(int32_t status) override { add("error:" + std::to_string(status)); }
    // Only the code is kept; the connect helper requires "connect:0".
    void onConnectResult(int32_t code, const std::string&, int32_t, int32_t, const std::string&) override {
        add("connect:" + std::to_string(code));
    }
    // Storage readiness and batch deliveries are ignored, so received() only holds messages
    // delivered one at a time through onReceived.
    void onStorageReady(int32_t) override {}
    void onReceivedBatch(const std::vector<MessageRecord*>&, int32_t, int32_t) override {}
    // Received messages go into their own list instead of the outcome queue, so next() only sees
    // operation answers and status pushes.
    void onReceived(const MessageRecord& r, int32_t left, int32_t, int32_t, int32_t) override {
        recorder_.record([&] {
            received_.push_back(r);
            lefts_.push_back(left);
        });
    }
    // A status push from a subscription, such as "status:7,alice" after alice sets status 7.
    void onStatus(const std::string& name, const std::string& id) override { add("status:" + name + "," + id); }

    // Waits (bounded) for the next outcome and answers it; "" on time-out.
    std::string next(int timeout_ms = 10000) {
        // Waits until an outcome that has not been taken exists. A time-out answers "", so a
        // missing answer fails the test's comparison instead of blocking it.
        if (!recorder_.wait([&] { return taken_ < outcomes_.size(); }, milliseconds(timeout_ms)))
            return std::string();
        // Outcomes are never removed; taken_ only moves forward, so each outcome is handed out
        // once and in arrival order.
        return recorder_.read([&] { return outcomes_[taken_++]; });
    }
    // Outcomes not taken yet.
    size_t waiting() {
        // The count of outcomes that have arrived but have not yet been taken by next().
        return recorder_.read([&] { return outcomes_.size() - taken_; });
    }
    // Answers a copy made under the recorder, so the caller can inspect it while callbacks keep
    // arriving.
    std::vector<MessageRecord> received() {
        return recorder_.read([&] { return received_; });
    }

private:
    // Every outcome is recorded through the recorder, which lets a next() that is waiting on it
    // check its condition again.
    void add(std::string text) {
        recorder_.record([&] { outcomes_.push_back(std::move(text)); });
    }
    ZeltTest::WaitableRecorder recorder_;
    std::vector<std::string> outcomes_;
    // The index into outcomes_ of the next outcome next() hands out.
    size_t taken_ = 0;
    std::vector<MessageRecord> received_;
    std::vector<int32_t> lefts_;
};

// The object is created once and never deleted, and it is shared by every test. An outcome that
// one test leaves untaken would be handed to the next test's first next().
Outcomes& outcomes() {
    static Outcomes* o = new Outcomes();  // the client keeps listeners for the process
    return *o;
}

// One manual clock for the whole process, created at kStart. Each fixture binds to it and SetUp
// resets its wall time.
ManualClock& shared_clock() {
    static ManualClock* clock = new ManualClock(kStart);
    return *clock;
}

// Answers the next outcome as a text (a helper that keeps tests short).
std::string next() { return outcomes().next(); }

// Each test gets a new loopback link server and a new temporary directory for client storage, and
// initializes the client against them. Outcomes and the clock are shared across tests.
class ClientServerOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Earlier tests advance the clock (the withheld-pull test moves it 7000 ms), so it is set
        // back here before anything reads it.
        clock_.set_wall_ms(kStart);
        ZeltDev::LinkServerOptions options;
        options.messaging = true;
        server_ = std::make_unique<ZeltDev::LinkServer>(options);
        ASSERT_TRUE(server_->start());
        // The client is pointed at whichever loopback port the new server started on.
        entry_ = ServerEntry{"127.0.0.1", server_->port()};
        // The client's storage lives in this test's temporary directory, and a null result from
        // init fails SetUp.
        ASSERT_NE(ZCloudClient::init("appkey", "app", "alice-pc", dir_.path().c_str()), nullptr);
        ZCloudClient::reg_msg("ZC:TxtMsg", 3);
        // Received messages and status pushes from subscriptions are both delivered to the shared
        // Outcomes.
        ZCloudClient::set_msg_listener(&outcomes());
        ZCloudClient::set_subscribe_listener(&outcomes());
    }
    void TearDown() override {
        // The client's channels are ended before the server stops.
        testing_support::end_channels();
        server_->stop();
    }
    ZeltDev::MessageHub& hub() { return *server_->messages(); }

    void connect(const ConnectOptions& options = {}, const std::string& token = "alice") {
        // Connects with a single server entry. Besides the "connect:0" answer, the helper polls
        // the work session state until it reports connected before any test command is sent.
        ZCloudClient::connect(token.c_str(), &entry_, 1, "alice", &outcomes(), "sdk", options);
        ASSERT_EQ(next(), "connect:0");
        ASSERT_TRUE(eventually([] { return CWork::current_session_state() == kSessionConnected; }));
    }
    // Sends a stored text message; answers the server's uid.
    std::string send_text(const char* to, int32_t category = 1) {
        // The message is first stored locally in the sending state. The row id returned is passed
        // to send_msg so that the send's answer belongs to that record.
        const int32_t id = ZCloudClient::save_msg(to, category, "ZC:TxtMsg", "alice", "{\"content\":\"hi\"}", false,
                                                  0, kSendSending, 0, "hi", "");
        EXPECT_GT(id, 0);
        ZCloudClient::send_msg(category, to, 0, "ZC:TxtMsg", "{\"content\":\"hi\"}", "", "", id, nullptr, 0,
                               &outcomes(), false);
        const std::string r = next();
        EXPECT_EQ(r.compare(0, 13, "result:0,MSG-"), 0) << r;
        // The uid starts after "result:0," (9 characters) and ends at the next comma. For
        // "result:0,MSG-1,5" the comma is at 14, so substr(9, 5) gives "MSG-1".
        const size_t comma = r.find(',', 9);
        return r.substr(9, comma - 9);
    }
    // The body of a chatroom notification ("s_ntf" type 2) at `time`.
    static std::string chatroom_notice(const std::string& room, int64_t time) {
        // Builds a "NotifyMsg" protobuf body with type 2, the given time and the room id, in the
        // form the client gets from an "s_ntf" publish.
        auto env = std::make_shared<PbEnvironment>();
        env->register_csmsg();
        auto w = env->new_writer("NotifyMsg");
        w->set_int("type", 2);
        w->set_int("time", time);
        w->set_string("chrmId", room);
        std::string body;
        w->serialize(&body);
        return body;
    }
    // bob posts a text to the chatroom; its members are notified.
    void post(const std::string& room, const std::string& text) {
        // The hub stores bob's message and answers the pushes for the room's members, which the
        // server then sends out.
        server_->send_pushes(hub().post_chatroom_message(room, "bob", "ZC:TxtMsg", text));
    }

    // scoped_ is built from &clock_, so clock_ must be declared first: members are initialized in
    // declaration order.
    ManualClock& clock_ = shared_clock();
    ScopedClock scoped_{&clock_};
    TempDir dir_;
    std::unique_ptr<ZeltDev::LinkServer> server_;
    ServerEntry entry_;
};

// Three ids are added, then the list comes back in the order they were added. blacklist_status
// answers 101 for a listed id and 0 after removal. The message blocker queries answer 102 while
// the block exists.
TEST_F(ClientServerOpsTest, BlacklistAndMessageBlockerRoundTrips) {
    connect();
    for (const char* id : {"bob", "carol", "dave"}) {
        ZCloudClient::add_blacklist(id, &outcomes());
        EXPECT_EQ(next(), "result:0,,0");
    }
    ZCloudClient::black_list(&outcomes());
    EXPECT_EQ(next(), "list:bob\ncarol\ndave");
    ZCloudClient::blacklist_status("carol", &outcomes());
    EXPECT_EQ(next(), "biz:0,101");
    ZCloudClient::rm_from_blacklist("carol", &outcomes());
    EXPECT_EQ(next(), "result:0,,0");
    ZCloudClient::blacklist_status("carol", &outcomes());
    EXPECT_EQ(next(), "biz:0,0");
    // Checks the server's own stored list, not only the client's answers.
    EXPECT_EQ(hub().services().blacklist("alice"), (std::vector<std::string>{"bob", "dave"}));

    ZCloudClient::add_message_blocker("g7", 3600, &outcomes());
    EXPECT_EQ(next(), "result:0,,0");
    ZCloudClient::get_message_blocker_status("g7", &outcomes());
    EXPECT_EQ(next(), "biz:0,102");
    ZCloudClient::get_message_blockers(&outcomes());
    EXPECT_EQ(next(), "list:g7");
    ZCloudClient::remove_message_blocker("g7", &outcomes());
    EXPECT_EQ(next(), "result:0,,0");
    ZCloudClient::get_message_blocker_status("g7", &outcomes());
    EXPECT_EQ(next(), "biz:0,0");

    // A status the server refuses is reported with the failure value.
    ZeltDev::LinkFaults faults;
    // The faults make the server answer these two topics with the given statuses. The status query
    // still reports 101 along with status 7, while the list query reports only error:8.
    faults.topic_status["blackStat"] = 7;
    faults.topic_status["getBlack"] = 8;
    server_->set_faults(faults);
    ZCloudClient::blacklist_status("bob", &outcomes());
    EXPECT_EQ(next(), "biz:7,101");
    ZCloudClient::black_list(&outcomes());
    EXPECT_EQ(next(), "error:8");
}

TEST_F(ClientServerOpsTest, PushBlockingRecordsTheBlockStateOfTheConversation) {
    connect();
    // Sending to g1 as category 3 creates the local conversation that the block state is written
    // to.
    send_text("g1", 3);  // the group conversation exists
    ZCloudClient::set_block_push("g1", 3, true, &outcomes());
    EXPECT_EQ(next(), "biz:0,100");
    ConversationRecord conv;
    ASSERT_TRUE(ImDatabase::instance().conversations().get_conversation("g1", 3, &conv));
    // The stored block status matches the 100 that the listener reported.
    EXPECT_EQ(conv.block_status, 100);

    // The local status is cleared first, so only the server's answer to block_push can bring back
    // 100.
    ImDatabase::instance().conversations().set_block_status("g1", 3, 0);
    ZCloudClient::block_push("g1", 3, &outcomes());  // "qryDPush", answered 1
    EXPECT_EQ(next(), "biz:0,100");
    ASSERT_TRUE(ImDatabase::instance().conversations().get_conversation("g1", 3, &conv));
    EXPECT_EQ(conv.block_status, 100);

    ZCloudClient::set_block_push("g1", 3, false, &outcomes());
    EXPECT_EQ(next(), "biz:0,0");
    ZCloudClient::block_push("g1", 3, &outcomes());
    EXPECT_EQ(next(), "biz:0,0");

    // Chatrooms answer at once; a category without topic is refused before
    // anything is sent.
    LogCapture log;
    // The server's query count is taken here, so the last check proves that none of the calls
    // below reached the server.
    const int queries = server_->stats().queries;
    // Category 4 is a chatroom here: block_push answers "biz:0,0" without asking the server.
    ZCloudClient::block_push("room", 4, &outcomes());
    EXPECT_EQ(next(), "biz:0,0");
    // Category 9 has no topic, so the call is refused with 33003 and logged with its reason.
    ZCloudClient::set_block_push("x", 9, true, &outcomes());
    EXPECT_EQ(next(), "biz:33003,0");
    EXPECT_TRUE(log.has("P-reason-C;;;qry_blockpush;;;no topic for category:9"));
    // sub_account refuses an unusable category 5 the same way, with 33003, but through its
    // result-style listener.
    ZCloudClient::sub_account("x", 5, true, &outcomes());
    EXPECT_EQ(next(), "result:33003,,0");
    EXPECT_EQ(server_->stats().queries, queries);
}

TEST_F(ClientServerOpsTest, TokensStatusAndPushSetting) {
    connect();
    ZCloudClient::file_token(2, &outcomes());
    // The development server builds each token from the user and the arguments, so the expected
    // texts follow from alice, type 2, the file name and the key.
    EXPECT_EQ(next(), "token:0,upload-alice-2");
    ZCloudClient::file_url(2, "a.png", "k1", &outcomes());
    EXPECT_EQ(next(), "token:0,http://127.0.0.1/files/2/a.png/k1");
    ZCloudClient::get_voipK(1, "req", nullptr, &outcomes());
    EXPECT_EQ(next(), "token:0,voip-alice-1-req-");

    // The setting is written on the server first, so push_setting has to fetch it to report it.
    hub().services().set_push_setting("alice", "22:00:00", 480);
    ZCloudClient::push_setting(&outcomes());
    EXPECT_EQ(next(), "setting:22:00:00,480");

    // Subscribed to her own status, alice hears her change pushed.
    std::vector<char> slots(322, 0);
    // The ids are passed as one zero-filled buffer of 322 bytes with a count of 1. Here "alice"
    // ends with its terminator well inside the buffer.
    std::strcpy(slots.data(), "alice");
    ZCloudClient::subscribe_status(slots.data(), 1, &outcomes());
    EXPECT_EQ(next(), "biz:0,0");
    ZCloudClient::set_status(7, &outcomes());
    // The answer to set_status and the status push for alice's own subscription can arrive in
    // either order, so both orders are accepted.
    const std::string a = next(), b = next();  // the answer and the push, in either order
    EXPECT_TRUE((a == "token:0," && b == "status:7,alice") || (b == "token:0," && a == "status:7,alice")) << a << b;
    ZCloudClient::get_status("alice", &outcomes());
    EXPECT_EQ(next(), "setting:7,0");

    // An id that fills its whole slot would have to be cut: refused.
    std::vector<char> full(322, 'u');
    // 322 'u' characters leave no room for a terminator, and the call is refused with 33003.
    ZCloudClient::subscribe_status(full.data(), 1, &outcomes());
    EXPECT_EQ(next(), "biz:33003,0");
}

// No connect happens in this test: every case is answered by the client's own checks of its
// arguments.
TEST_F(ClientServerOpsTest, GuardFailuresReportTheirCodesAndPayloads) {
    // A 65-character id that blacklist_status refuses. Its answer still carries the value 101, as
    // the case table expects.
    const std::string long_id(65, 'x');
    struct Case {
        std::function<void()> call;
        const char* expected;
    };
    const Case cases[] = {
        {[] { ZCloudClient::file_token(0, &outcomes()); }, "token:33003,parameter error"},
        {[] { ZCloudClient::file_url(1, nullptr, "k", &outcomes()); }, "token:33003,parameter error"},
        {[] { ZCloudClient::get_voipK(1, nullptr, "", &outcomes()); }, "token:33003,parameter error"},
        {[&] { ZCloudClient::blacklist_status(long_id.c_str(), &outcomes()); }, "biz:33003,101"},
        {[] { ZCloudClient::qry_chrminfo("room", -1, 0, &outcomes()); }, "error:33003"},
        {[] { ZCloudClient::qry_chrminfo("room", 1, 3, &outcomes()); }, "error:33003"},
        {[] { ZCloudClient::search_account("", 7, &outcomes()); }, "error:33003"},
        {[] { ZCloudClient::rconv(1001, 0, 10, &outcomes()); }, "error:33003"},
        {[] { ZCloudClient::sub_account("mc1", 6, true, &outcomes()); }, "result:33003,,0"},
        {[] { ZCloudClient::recall_msg("", "{}", "", 0, "bob", &outcomes()); }, "result:33003,,0"},
        {[] { ZCloudClient::join_chrm("", 0, &outcomes(), false); }, "result:33003,,0"},
    };
    // The cases run one after another and the queue is first in, first out, so each expected text
    // is matched against the answer of its own call.
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(next(), c.expected);
    }
    LogCapture log;
    // With no listener there is nothing to answer to, so the only thing checked is the log line.
    ZCloudClient::black_list(nullptr);
    EXPECT_TRUE(log.has("P-reason-C;;;black_list;;;listener NULL"));
}

TEST_F(ClientServerOpsTest, UserSettingsArePulledAfterConnectAndOnPush) {
    // The setting is stored on the server before the connect, so the pull requested by
    // pull_settings brings the local settings version to 1.
    server_->send_pushes(hub().services().put_setting("alice", "Lan", "zh"));
    ConnectOptions options;
    options.pull_settings = 1;
    connect(options);
    ImDatabase& db = ImDatabase::instance();
    int64_t version = 0;
    ASSERT_TRUE(eventually([&] { return db.settings().settings_version(&version) && version == 1; }));

    // Another device changes a setting: "s_us" makes the client pull it.
    server_->send_pushes(hub().services().put_setting("alice", "ShPushSwit", "1"));
    ASSERT_TRUE(eventually([&] { return db.settings().settings_version(&version) && version == 2; }));

    ZCloudClient::set_offline_msg_setting("7", &outcomes());
    // alice's own change makes version 3 on the server. It is reported through done and also
    // recorded locally.
    EXPECT_EQ(next(), "done:3");
    EXPECT_TRUE(db.settings().settings_version(&version));
    EXPECT_EQ(version, 3);
    EXPECT_EQ(hub().services().setting("alice", "OffMsgDur"), "7");
}

TEST_F(ClientServerOpsTest, AccountsAreFollowedPulledAfterConnectAndSearched) {
    hub().services().add_account("mc1", "mc", "News");
    hub().services().add_account("mp1", "mp", "Shop");
    connect();
    // Categories 7 and 8 are used for the accounts created as "mc" and "mp".
    ZCloudClient::sub_account("mc1", 7, true, &outcomes());
    EXPECT_EQ(next(), "result:0,,0");
    ZCloudClient::sub_account("mp1", 8, true, &outcomes());
    EXPECT_EQ(next(), "result:0,,0");
    ImDatabase& db = ImDatabase::instance();
    EXPECT_TRUE(db.accounts().account_exists("mc1", 7));
    EXPECT_TRUE(db.accounts().account_exists("mp1", 8));

    // The list pulled after a connect replaces what is stored.
    db.accounts().delete_all_accounts();
    ConnectOptions options;
    options.pull_accounts = 1;
    // Reconnects with the token "alice#2" and pull_accounts set.
    connect(options, "alice#2");
    ASSERT_TRUE(eventually([&] { return db.accounts().account_exists("mc1", 7) && db.accounts().account_exists("mp1", 8); }));
    // The session's accounts_loaded flag is set once the pulled list has been applied.
    ASSERT_TRUE(eventually([] { return ZCloudClient::current()->state().session().accounts_loaded; }));

    // The search for "1" with category 0 answers both accounts, since both ids contain "1".
    ZCloudClient::search_account("1", 0, &outcomes());
    EXPECT_EQ(next(), "accounts:mc1/7 mp1/8 ");

    ZCloudClient::sub_account("mp1", 8, false, &outcomes());
    EXPECT_EQ(next(), "result:0,,0");
    EXPECT_FALSE(db.accounts().account_exists("mp1", 8));
}

TEST_F(ClientServerOpsTest, RecallUpdatesTheRecordAndReachesThePeer) {
    connect();
    const std::string uid = send_text("bob");
    // bob's inbox size is taken before the recall, so the check below counts exactly the recall
    // notice.
    const size_t bob_inbox = hub().inbox_size("bob");
    // The recall notice is stored locally in the sending state. recall_msg takes its row id, so
    // the answer updates that record.
    const int32_t recall_id = ZCloudClient::save_msg("bob", 1, "ZC:RcNtf", "alice", "{}", false, 0, kSendSending, 0,
                                                     "", "");
    const std::string content = "{\"messageUId\":\"" + uid + "\"}";
    // A true return only means the recall was sent; its answer arrives later as an outcome.
    EXPECT_TRUE(ZCloudClient::recall_msg("ZC:RcNtf", content.c_str(), "", recall_id, "bob", &outcomes()));
    const std::string r = next();
    EXPECT_EQ(r.compare(0, 13, "result:0,MSG-"), 0) << r;
    MessageRecord stored;
    ASSERT_TRUE(ImDatabase::instance().messages().get_message(recall_id, &stored));
    EXPECT_EQ(stored.send_status, kSendSent);
    // The uid in the answer is the one written into the stored record.
    EXPECT_EQ(r.substr(9, stored.message_uid.size()), stored.message_uid);
    EXPECT_EQ(hub().inbox_size("bob"), bob_inbox + 1);
    EXPECT_EQ(hub().messages().back().classname, "ZC:RcNtf");
    EXPECT_EQ(hub().messages().back().target, "bob");

    // Recalling what the user did not send is refused and marks the record failed.
    EXPECT_TRUE(ZCloudClient::recall_msg("ZC:RcNtf", "{\"messageUId\":\"none\"}", "", recall_id, "bob",
                                         &outcomes()));
    EXPECT_EQ(next().compare(0, 9, "result:1,"), 0);
    ASSERT_TRUE(ImDatabase::instance().messages().get_message(recall_id, &stored));
    EXPECT_EQ(stored.send_status, kSendFailed);
}

TEST_F(ClientServerOpsTest, RemoteConversationsAreStoredAndRemoved) {
    connect();
    send_text("bob");
    send_text("carol");
    ImDatabase& db = ImDatabase::instance();
    // Local data is cleared, so rconv has to rebuild the conversations from the server's list.
    db.clear_data();
    ZCloudClient::rconv(10, 0, 10, &outcomes());
    EXPECT_EQ(next(), "done:0");
    for (const char* peer : {"bob", "carol"}) {
        ConversationRecord conv;
        ASSERT_TRUE(db.conversations().get_conversation(peer, 1, &conv)) << peer;
        EXPECT_TRUE(conv.has_latest) << peer;
        // Each rebuilt conversation has its latest message and exactly one stored message.
        EXPECT_EQ(db.messages().history(peer, 1, {}, 0, 10, true).size(), 1u) << peer;
    }
    // Removing a conversation also drops it from the server's list.
    EXPECT_TRUE(ZCloudClient::rm_conv("bob", 1));
    ZCloudClient::rconv(10, 0, 10, &outcomes());
    EXPECT_EQ(next(), "done:0");
    EXPECT_FALSE(db.conversations().conversation_exists("bob", 1));
    EXPECT_TRUE(db.conversations().conversation_exists("carol", 1));
}

TEST_F(ClientServerOpsTest, ChatroomJoinInfoStatusAndQuit) {
    ConnectOptions options;
    // The notify_option setting is the only difference from the default connect here.
    options.notify_option = 1;
    connect(options);
    // Five messages, m0 to m4, are posted before alice joins.
    for (int i = 0; i < 5; ++i) post("room", "m" + std::to_string(i));
    ZCloudClient::join_chrm("room", 3, &outcomes(), false);
    EXPECT_EQ(next(), "result:0,,0");
    // Join with count 3 delivers the three newest.
    ASSERT_TRUE(eventually([] { return outcomes().received().size() == 3; }));
    EXPECT_EQ(outcomes().received()[0].content, "m2");
    EXPECT_TRUE(ImDatabase::instance().conversations().conversation_exists("room", 4));
    // With count 10 and order 2 the answer lists a total of 1 and alice as the only member.
    ZCloudClient::qry_chrminfo("room", 10, 2, &outcomes());
    EXPECT_EQ(next(), "info:1,alice");

    // The chatroom's key-value status follows its "s_cmd" notification.
    server_->send_pushes(hub().set_chatroom_status("room", "topic", "hello", "bob"));
    ImDatabase& db = ImDatabase::instance();
    // The status version becomes greater than 0 once the client has handled the room's "s_cmd"
    // notification.
    ASSERT_TRUE(eventually([&] { return db.settings().status_version("room") > 0; }));

    // A quit the server refuses still clears the chatroom's local data.
    ZeltDev::LinkFaults faults;
    // The server answers "exitChrm" with status 5. The quit is refused, but the local conversation
    // and status version are still cleared.
    faults.topic_status["exitChrm"] = 5;
    server_->set_faults(faults);
    ZCloudClient::quit_chrm("room", &outcomes());
    EXPECT_EQ(next(), "result:5,,0");
    EXPECT_FALSE(db.conversations().conversation_exists("room", 4));
    EXPECT_EQ(db.settings().status_version("room"), 0);
    // The room's queue entry stays, marked quit, which is what stops the pulls below.
    EXPECT_TRUE(ZCloudClient::current()->chatroom().queue().entry("room")->quit);

    // After the quit, the chatroom's notifications start no pull until it
    // is joined again.
    server_->set_faults(ZeltDev::LinkFaults());
    const int pulls = hub().chatroom_pulls("room");
    post("room", "while away");
    // A chatroom notification for the room, carrying the latest message's time, is published by
    // hand in addition to the post.
    server_->push_publish("s_ntf", "room", chatroom_notice("room", hub().messages().back().data_time), 1);
    // A fixed wait: the count of pulls must stay unchanged after it.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(hub().chatroom_pulls("room"), pulls);
    // Joining again with count 0 clears the quit mark, so the next post causes a pull.
    ZCloudClient::join_chrm("room", 0, &outcomes(), false);
    EXPECT_EQ(next(), "result:0,,0");
    post("room", "back");
    ASSERT_TRUE(eventually([&] { return hub().chatroom_pulls("room") > pulls; }));

    // The server answers status 1 for a room that does not exist.
    ZCloudClient::join_exist_chrm("nowhere", 0, &outcomes());
    EXPECT_EQ(next(), "result:1,,0");
}

TEST_F(ClientServerOpsTest, WithheldChatroomPullIsRetriedAfterSevenSeconds) {
    connect();
    // A negative count joins without any pull.
    ZCloudClient::join_chrm("room", -1, &outcomes(), false);
    EXPECT_EQ(next(), "result:0,,0");
    EXPECT_EQ(hub().chatroom_pulls("room"), 0);  // a negative count pulls nothing yet

    ZeltDev::LinkFaults faults;
    // The server receives "chrmPull" but holds its answer until release_withheld.
    faults.withhold_topics.insert("chrmPull");
    server_->set_faults(faults);
    post("room", "one");
    // The first post starts one pull, which stays pending because its answer is withheld.
    ASSERT_TRUE(eventually([&] { return hub().chatroom_pulls("room") == 1; }));
    // A notification during the pull starts nothing more.
    post("room", "two");
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(hub().chatroom_pulls("room"), 1);
    // 6000 ms on the manual clock is not enough for a retry. The real 1500 ms sleep lets the timer
    // thread run its checks against that time.
    clock_.advance(6000);
    std::this_thread::sleep_for(milliseconds(1500));  // the timer thread's rounds see 6 s: no retry
    EXPECT_EQ(hub().chatroom_pulls("room"), 1);
    // This brings the total to 7000 ms, and the timer retries the pull once.
    clock_.advance(1000);
    ASSERT_TRUE(eventually([&] { return hub().chatroom_pulls("room") == 2; }));

    server_->set_faults(ZeltDev::LinkFaults());
    // Both withheld answers are released. Both list the same two messages, yet each message is
    // delivered and stored only once.
    server_->release_withheld();
    ASSERT_TRUE(eventually([] { return outcomes().received().size() == 2; }));
    ASSERT_TRUE(eventually([] { return !ZCloudClient::current()->chatroom().queue().entry("room")->pending; }));
    // Both answers listed the same two messages: each is stored once.
    EXPECT_EQ(ImDatabase::instance().messages().history("room", 4, {}, 0, 10, true).size(), 2u);

    // An exception 31010 leaves nothing pending.
    server_->set_faults(faults);
    post("room", "three");
    ASSERT_TRUE(eventually([] { return ZCloudClient::current()->chatroom().queue().entry("room")->pending; }));
    // After the server disconnects the client, the queue entry for the room no longer shows a
    // pending pull.
    server_->disconnect_clients(1, "bye");
    ASSERT_TRUE(eventually([] { return !ZCloudClient::current()->chatroom().queue().entry("room")->pending; }));
}

}  // namespace
}  // namespace ZeltCloud
