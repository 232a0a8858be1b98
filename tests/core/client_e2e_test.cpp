// Two users through the development server on loopback: this process signs
// in as alice; the other user (or alice's second device) is the chat example
// program, started as a process of its own. Time in this process moves only
// when a test advances the manual clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/link/link_server.h"
#include "imlib/core/client.h"
#include "imlib/core/client_sync.h"
#include "clock/clock.h"
#include "imlib/net/work.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/storage/im_database.h"
#include "imlib/storage/storage_records.h"
#include "tests/core/client_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/waitable_recorder.h"

// The environment handed to posix_spawn, so the peer process runs with this process's environment.
extern char** environ;

namespace ZeltCloud {
namespace {

using std::chrono::milliseconds;
using testing_support::TempDir;

// Wall-clock start in milliseconds; SetUp puts the shared clock back to it before each test.
constexpr int64_t kStart = 1700000000000LL;

using ZeltTest::eventually;

// One onReceivedBatch call: copies of its records and its more flag, which is 0 on the last page
// of a sync.
struct Batch {
    std::vector<MessageRecord> records;
    int32_t more;
};

// alice's listeners; live for the process, as the client keeps them.
class Alice : public ConnectAckListener,
              public MessageListener,
              public ExceptionListener,
              public ZeltTest::WaitableRecorder {
public:
    void onConnectResult(int32_t code, const std::string&, int32_t, int32_t, const std::string&) override {
        record([&] { connects.push_back(code); });
    }
    void onStorageReady(int32_t) override {}
    // Each pointed-to record is copied into the Batch before it is recorded, so nothing kept here
    // depends on the pointers once the call has returned.
    void onReceivedBatch(const std::vector<MessageRecord*>& records, int32_t more, int32_t) override {
        Batch b{{}, more};
        for (const MessageRecord* r : records) b.records.push_back(*r);
        record([&] { batches.push_back(std::move(b)); });
    }
    void onReceived(const MessageRecord& r, int32_t, int32_t, int32_t, int32_t) override {
        record([&] { received.push_back(r); });
    }
    void onException(int32_t code, int32_t subcode, const std::string& text) override {
        record([&] { exceptions.push_back(std::to_string(code) + "," + std::to_string(subcode) + "," + text); });
    }
    void onHeartbeat() override {}

    // Every synced record so far, in delivery order.
    std::vector<MessageRecord> synced() {
        // Flattens the batches under the recorder's read so that a batch arriving at the same
        // moment is not seen half-appended.
        return read([&] {
            std::vector<MessageRecord> all;
            for (const Batch& b : batches) all.insert(all.end(), b.records.begin(), b.records.end());
            return all;
        });
    }

    std::vector<int32_t> connects;
    std::vector<Batch> batches;
    std::vector<MessageRecord> received;
    std::vector<std::string> exceptions;

};

// Created on first use and never deleted, so it outlives every test and any callback that arrives
// after a test has ended.
Alice& alice() {
    static Alice* a = new Alice();
    return *a;
}

// One clock for all tests, also never deleted; each fixture points ScopedClock at it.
ManualClock& shared_clock() {
    static ManualClock* c = new ManualClock(kStart);
    return *c;
}

// Answers pullMsg through the message hub, counting alice's requests; her
// request numbered `drop_at` gets no answer at all.
class PullCounter : public ZeltDev::TopicHandler {
public:
    explicit PullCounter(ZeltDev::MessageHub* hub) : hub_(hub) {}
    ZeltDev::LinkReply handle(const ZeltDev::LinkRequest& request) override {
        // Requests from other users go to the hub without being counted.
        if (request.user_id != "alice") return hub_->handle(request);
        // The count starts at 1, so the default drop_at_ of 0 never matches and no request is
        // dropped until drop() is called.
        const int n = ++count_;
        if (n == drop_at_) {
            ZeltDev::LinkReply none;
            none.answer = false;
            return none;
        }
        return hub_->handle(request);
    }
    int count() const { return count_.load(); }
    void drop(int request_number) { drop_at_ = request_number; }

private:
    ZeltDev::MessageHub* hub_;
    std::atomic<int> count_{0};
    std::atomic<int> drop_at_{0};
};

// Refuses every request of its topic with status 1.
class Refuser : public ZeltDev::TopicHandler {
public:
    ZeltDev::LinkReply handle(const ZeltDev::LinkRequest&) override {
        ZeltDev::LinkReply reply;
        reply.status = 1;
        return reply;
    }
};

// Starts a development link server on loopback with messaging on, wraps pullMsg in a PullCounter,
// and initialises the client as alice with her listeners installed.
class ClientE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is shared, so earlier tests may have moved it on.
        clock_.set_wall_ms(kStart);
        ZeltDev::LinkServerOptions options;
        options.messaging = true;
        // Pages of at most 200 messages per pull: 500 messages arrive as 200, 200 and 100.
        options.batch = 200;
        server_ = std::make_unique<ZeltDev::LinkServer>(options);
        ASSERT_TRUE(server_->start());
        pulls_ = std::make_shared<PullCounter>(server_->messages());
        // Replaces the server's own pullMsg handling, so every pull goes through the counter and
        // on to the message hub.
        server_->register_handler("pullMsg", pulls_);
        entry_ = ServerEntry{"127.0.0.1", server_->port()};
        ASSERT_NE(ZCloudClient::init("appkey", "app", "alice-pc", dir_.path().c_str()), nullptr);
        ZCloudClient::reg_msg("ZC:TxtMsg", 3);
        ZCloudClient::set_msg_listener(&alice());
        ZCloudClient::set_exception_listener(&alice());
    }
    void TearDown() override {
        // The client's channels end before the server stops.
        testing_support::end_channels();
        server_->stop();
    }

    // Runs the chat example as another process; answers its exit code.
    int run_peer(const std::vector<std::string>& args) {
        std::vector<std::string> all = {ZELT_CHAT_DEMO};
        all.insert(all.end(), args.begin(), args.end());
        const std::string more[] = {"--port", std::to_string(server_->port()), "--data", peer_dir_.path()};
        all.insert(all.end(), std::begin(more), std::end(more));
        std::vector<char*> argv;
        // argv points into `all`, which stays alive until waitpid returns.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = peer_dir_.path() + "/peer.out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // `mention_every` > 0: every such message mentions `to` by user id.
    int bob_sends(int count, int category = 1, const std::string& to = "alice", int mention_every = 0) {
        return run_peer({"send", "--user", "bob", "--to", to, "--count", std::to_string(count), "--category",
                         std::to_string(category), "--mention-every", std::to_string(mention_every), "--timeout",
                         "60"});
    }
    // Each call uses a new token (alice#1, alice#2, ...), waits for exactly one more connect
    // result than before and requires it to be 0.
    void connect() {
        const size_t before = alice().read([] { return alice().connects.size(); });
        token_ = "alice#" + std::to_string(++connects_);
        ZCloudClient::connect(token_.c_str(), &entry_, 1, "alice", &alice(), "sdk", ConnectOptions());
        ASSERT_TRUE(alice().wait([&] { return alice().connects.size() > before; }));
        ASSERT_EQ(alice().read([] { return alice().connects.back(); }), 0);
    }
    // Waits for the first sync after a connect to end (hasMsg 1).
    void wait_sync_finished() {
        ASSERT_TRUE(eventually([] { return ZCloudClient::current()->sync().status().first_sync_done; }));
    }
    // Requires exactly n records, no message uid twice, and send times rising strictly from one
    // record to the next.
    static void expect_once_in_order(const std::vector<MessageRecord>& records, size_t n) {
        ASSERT_EQ(records.size(), n);
        std::set<std::string> uids;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_TRUE(uids.insert(records[i].message_uid).second) << records[i].message_uid;
            if (i > 0) {
                EXPECT_LT(records[i - 1].send_time, records[i].send_time);
            }
        }
    }

    ManualClock& clock_ = shared_clock();
    // Declared after clock_, so the clock it installs is already bound when it is constructed.
    ScopedClock scoped_{&clock_};
    TempDir dir_;
    TempDir peer_dir_;
    std::unique_ptr<ZeltDev::LinkServer> server_;
    std::shared_ptr<PullCounter> pulls_;
    ServerEntry entry_;
    std::string token_;
    int connects_ = 0;
};

TEST_F(ClientE2eTest, OfflineUserGetsEveryMessageBySyncOnceAndInOrder) {
    // Integer division gives 71: messages 7, 14, ..., 497.
    ASSERT_EQ(bob_sends(500, 1, "alice", 7), 0);  // every 7th mentions alice: 71
    constexpr int kMentions = 500 / 7;
    connect();
    ASSERT_TRUE(alice().wait([] {
        size_t n = 0;
        for (const Batch& b : alice().batches) n += b.records.size();
        // Waits until all 500 are delivered and the last batch says there is nothing more.
        return n >= 500 && !alice().batches.empty() && alice().batches.back().more == 0;
    }));
    wait_sync_finished();
    const std::vector<MessageRecord> all = alice().synced();
    expect_once_in_order(all, 500);
    std::vector<int32_t> more;
    std::vector<size_t> sizes;
    alice().read([&] {
        for (const Batch& b : alice().batches) {
            more.push_back(b.more);
            sizes.push_back(b.records.size());
        }
        return 0;
    });
    // With pages of 200, the 500 messages take three pulls, and only the last page has more set to
    // 0.
    EXPECT_EQ(more, (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(sizes, (std::vector<size_t>{200, 200, 100}));
    EXPECT_EQ(pulls_->count(), 3);
    EXPECT_EQ(ZCloudClient::unread("bob", 1), 500);
    // Everything arrived by sync; none of it was pushed.
    EXPECT_TRUE(alice().read([] { return alice().received.empty(); }));
    EXPECT_EQ(ImDatabase::instance().messages().history("bob", 1, {}, 0, 1000, true).size(), 500u);

    // Mentions: the right records flagged, summed into the conversation.
    int mentioned = 0;
    for (const MessageRecord& r : all) {
        // A record should be flagged as mentioning alice exactly when its content carries mention
        // information.
        const bool expected = r.content.find("mentionedInfo") != std::string::npos;
        EXPECT_EQ(r.mentioned, expected ? 1 : 0) << r.content;
        mentioned += r.mentioned;
    }
    EXPECT_EQ(mentioned, kMentions);
    ConversationRecord conversation;
    ASSERT_TRUE(ImDatabase::instance().conversations().get_conversation("bob", 1, &conversation));
    EXPECT_EQ(conversation.mention_count, kMentions);
}

// Online, bob's messages come as single pushes: the 100 ms pause catches any extra push, and none
// of them come through sync.
TEST_F(ClientE2eTest, MessagesWhileOnlineArePushedOnceEach) {
    connect();
    wait_sync_finished();
    ASSERT_EQ(bob_sends(20), 0);
    ASSERT_TRUE(alice().wait([] { return alice().received.size() >= 20; }));
    std::this_thread::sleep_for(milliseconds(100));
    expect_once_in_order(alice().read([] { return alice().received; }), 20);
    EXPECT_TRUE(alice().synced().empty());
    EXPECT_EQ(ZCloudClient::unread("bob", 1), 20);
}

TEST_F(ClientE2eTest, ConnectionLostMidSyncThenReconnectLosesAndRepeatsNothing) {
    ASSERT_EQ(bob_sends(500), 0);
    // The first page is answered and the second pull gets no reply, so the sync stalls after 200
    // messages.
    pulls_->drop(2);  // the second page never comes
    connect();
    ASSERT_TRUE(eventually([&] { return pulls_->count() == 2; }));
    ASSERT_TRUE(alice().wait([] { return alice().batches.size() == 1; }));
    server_->close_connections();
    // Lets the workers notice the closed connection before connecting again.
    ASSERT_TRUE(CWork::wait_workers_idle(10000));

    connect();
    ASSERT_TRUE(alice().wait([] {
        return !alice().batches.empty() && alice().batches.back().more == 0;
    }));
    wait_sync_finished();
    // synced() holds the 200 from the first connect as well, so the new sync must carry on after
    // them; starting again from the beginning would repeat messages and fail here.
    expect_once_in_order(alice().synced(), 500);
    EXPECT_EQ(ZCloudClient::unread("bob", 1), 500);
    EXPECT_EQ(ImDatabase::instance().messages().history("bob", 1, {}, 0, 1000, true).size(), 500u);
}

// Messages alice sends from her phone reach this device as sent messages with a uid and an id; a
// forced sync brings them again and they are neither stored twice nor counted as unread.
TEST_F(ClientE2eTest, MessageFromTheUsersOtherDeviceIsStoredOnceAsSent) {
    connect();
    wait_sync_finished();
    ASSERT_EQ(run_peer({"send", "--user", "alice", "--device", "alice-phone", "--to", "bob", "--count", "2"}), 0);
    ASSERT_TRUE(alice().wait([] { return alice().received.size() == 2; }));
    const std::vector<MessageRecord> pushed = alice().read([] { return alice().received; });
    for (const MessageRecord& r : pushed) {
        EXPECT_EQ(r.target_id, "bob");
        EXPECT_EQ(r.direction, kDirectionSent);
        EXPECT_FALSE(r.message_uid.empty());
        EXPECT_GT(r.message_id, 0);
    }
    // Another sync brings the same messages from alice's inbox: nothing new.
    const size_t batches = alice().read([] { return alice().batches.size(); });
    ZCloudClient::current()->sync().start(SyncStart::forced());
    ASSERT_TRUE(alice().wait([&] { return alice().batches.size() > batches; }));
    EXPECT_TRUE(alice().synced().empty());
    const std::vector<MessageRecord> rows = ImDatabase::instance().messages().history("bob", 1, {}, 0, 10, true);
    ASSERT_EQ(rows.size(), 2u);
    for (const MessageRecord& r : rows) {
        EXPECT_EQ(r.direction, kDirectionSent);
        EXPECT_EQ(r.send_status, kSendSent);
        EXPECT_FALSE(r.message_uid.empty());
    }
    EXPECT_EQ(ZCloudClient::unread("bob", 1), 0);
}

TEST_F(ClientE2eTest, NotificationDuringASyncLeadsToExactlyOneMoreSync) {
    connect();
    wait_sync_finished();
    const int before = pulls_->count();
    PbEnvironment env;
    ASSERT_TRUE(env.register_csmsg());
    // Publishes a NotifyMsg to alice carrying the given time.
    auto notify = [&](int64_t time) {
        auto w = env.new_writer("NotifyMsg");
        w->set_int("type", 1);
        w->set_int("time", time);
        std::string body;
        w->serialize(&body);
        server_->push_publish("s_ntf", "alice", body);
    };
    // Nothing newer than what alice has: no sync.
    notify(0);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(pulls_->count(), before);

    // A sync whose answer is held back; two notifications meanwhile.
    ZeltDev::LinkFaults faults;
    // The server holds back its answers, so the sync started by the next notification stays in
    // progress.
    faults.withhold_acks = true;
    server_->set_faults(faults);
    notify(kStart + 100);
    ASSERT_TRUE(eventually([&] { return pulls_->count() == before + 1; }));
    notify(kStart + 200);
    notify(kStart + 300);
    std::this_thread::sleep_for(milliseconds(200));
    // The two notifications during the sync have not started pulls of their own.
    EXPECT_EQ(pulls_->count(), before + 1);
    server_->set_faults(ZeltDev::LinkFaults());
    server_->release_withheld();
    // Once the answer is released, exactly one more pull follows, and the extra 300 ms shows that
    // no third pull comes after it.
    ASSERT_TRUE(eventually([&] { return pulls_->count() == before + 2; }));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(pulls_->count(), before + 2);
}

TEST_F(ClientE2eTest, PeriodicSyncAfter181SecondsOnlyWhileConnected) {
    connect();
    wait_sync_finished();
    testing_support::LogCapture log;
    const std::string request = "P-reason-C;;;sync_msg;;;sync:";
    const int before = pulls_->count();
    ASSERT_NE(CWork::current(), nullptr);
    // A short select timeout keeps the worker looping often enough for the per-second waits below.
    CWork::current()->set_select_timeout_ms(5);
    // Second by second, letting the channel's worker run after each and its
    // keep-alive ping be answered before the clock moves on: on a slow
    // machine the answer could otherwise arrive after its deadline in clock
    // time and end the session.
    auto pass_seconds = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            const uint64_t start = CWork::current_iterations();
            clock_.advance(1000);
            if (CWork::current()) {
                ASSERT_TRUE(eventually([&] {
                    // Two full worker iterations after the clock moved, and no keep-alive ping
                    // still waiting for its answer.
                    return CWork::current_iterations() >= start + 2 && !CWork::current_ping_outstanding();
                }));
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
    };
    // 180 seconds pass without a sync; the 181st second starts exactly one, seen both in the pull
    // count and in the log.
    pass_seconds(180);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(pulls_->count(), before);
    pass_seconds(1);
    ASSERT_TRUE(eventually([&] { return pulls_->count() == before + 1; }));
    EXPECT_EQ(log.count_prefix(request), 1u);

    ZCloudClient::disconnect(0);
    ASSERT_TRUE(CWork::wait_workers_idle(10000));
    // After disconnect, 200 more seconds bring no sync at all.
    pass_seconds(200);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(log.count_prefix(request), 1u);
    EXPECT_EQ(pulls_->count(), before + 1);
}

TEST_F(ClientE2eTest, ServerDisconnectWithReasonReachesTheExceptionListener) {
    connect();
    server_->disconnect_user("alice", 1, "signed in elsewhere");
    ASSERT_TRUE(alice().wait([] { return !alice().exceptions.empty(); }));
    // The server's disconnect arrives as exception code 31010, subcode 0, with the server's text.
    EXPECT_EQ(alice().read([] { return alice().exceptions.front(); }), "31010,0,signed in elsewhere");
}

// Records either outcome of a history query; calls counts both kinds, and wait returns once the
// first has arrived.
struct HistoryResult : HistoryMessageListener, ZeltTest::WaitableRecorder {
    std::vector<MessageRecord> records;
    bool has_more = false;
    std::vector<int32_t> errors;
    int calls = 0;
    void messages(MessageRecord* r, int32_t count, int64_t, bool more) override {
        record([&] {
            // Copies `count` records out of the array passed in.
            records.assign(r, r + count);
            has_more = more;
            ++calls;
        });
    }
    void error(int32_t status) override {
        record([&] {
            errors.push_back(status);
            ++calls;
        });
    }
    bool wait() {
        return WaitableRecorder::wait([&] { return calls > 0; });
    }
};

TEST_F(ClientE2eTest, RemoteAndChatroomHistoryAnswerWhatTheServerStored) {
    ASSERT_EQ(bob_sends(30), 0);
    ASSERT_EQ(bob_sends(5, 4, "room"), 0);
    connect();
    wait_sync_finished();
    // The server's stored messages in storage order: bob's 30 private messages first, then the 5
    // chatroom ones.
    const std::vector<ZeltDev::StoredMessage> stored = server_->messages()->messages();

    static HistoryResult& history = *new HistoryResult();  // may outlive a late answer
    ASSERT_TRUE(ZCloudClient::his_msg("bob", 1, 0, 10, 0, &history));
    ASSERT_TRUE(history.wait());
    ASSERT_EQ(history.records.size(), 10u);
    EXPECT_TRUE(history.has_more);
    for (size_t i = 0; i < 10; ++i) {  // the newest ten, newest first
        // i = 0 compares with stored[29], the last of the 30 private messages; the room messages
        // at 30 to 34 are never compared.
        EXPECT_EQ(history.records[i].message_uid, stored[29 - i].uid);
        EXPECT_EQ(history.records[i].target_id, "bob");
        EXPECT_EQ(history.records[i].content, stored[29 - i].content);
    }

    static HistoryResult& room = *new HistoryResult();
    ZCloudClient::chrm_his_msg("room", 0, 10, 0, &room);
    ASSERT_TRUE(room.wait());
    ASSERT_EQ(room.records.size(), 5u);
    for (const MessageRecord& r : room.records) {
        EXPECT_EQ(r.category, 4);
        EXPECT_EQ(r.target_id, "room");
        EXPECT_EQ(r.sender_id, "bob");
    }

    // From now on every qryPMsg request gets status 1, which the client must report to the
    // listener as error 33007.
    server_->register_handler("qryPMsg", std::make_shared<Refuser>());
    static HistoryResult& refused = *new HistoryResult();
    ASSERT_TRUE(ZCloudClient::his_msg("bob", 1, 0, 10, 0, &refused));
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(refused.errors, std::vector<int32_t>{33007});
}

}  // namespace
}  // namespace ZeltCloud
