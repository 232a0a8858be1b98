// The inbox synchronisation and the chatroom pull: requests, the hand-over of
// decoded batches to the client, sync times, and failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "clock/clock.h"
#include "imlib/protocol/chat_message_command.h"
#include "imlib/protocol/sync_message_command.h"
#include "imlib/protocol/sync_times.h"
#include "tests/protocol/sync_fakes.h"

namespace ZeltCloud {
namespace {

// Every test runs with log lines collected in `log` and a manual clock installed. TearDown expects
// CCommand::live_commands() to be zero, so a test that only inspects a request still answers it
// before it ends.
class SyncCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sends log lines into `log` so logged() can search them; TearDown detaches it again with
        // 0 and nullptr.
        set_log_config(2, &log);
        // SyncTimes is a process-wide singleton, so times advanced by an earlier test would
        // otherwise leak into this test's requests.
        SyncTimes::instance().reset();
    }
    void TearDown() override {
        set_log_config(0, nullptr);
        EXPECT_EQ(CCommand::live_commands(), 0);
    }

    // The 7 passed here comes back as SyncBatch::sync_option in the response test. The result is
    // start's: false when the host has no protobuf environment or no sync host.
    bool start_sync(int64_t after_connect = 0, bool user_changed = false, bool periodic = false) {
        return CCommand::start(std::make_unique<CSyncMessageCommand>(after_connect, 7, user_changed, periodic), &host);
    }
    // Pulls room "room" starting at time `from`; the request carries `from` as syncTime and
    // `count` as count.
    bool start_chatroom_pull(int64_t from, int32_t count = 10) {
        return CCommand::start(std::make_unique<CChatMessageCommand>("room", from, count), &host);
    }
    // Parses the payload of the most recently sent packet back as a `type` message, so tests can
    // check the request fields.
    std::unique_ptr<PbReader> request(const char* type) {
        const std::string& body = host.channel_.sent.back().payload;
        return host.env->new_reader(type, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    }
    // Answers the last packet with a QUERYACK carrying `body`.
    void answer(const std::string& body, int32_t status = 0) {
        // std::exchange takes the command out of the packet and leaves null behind, so answering
        // the same packet twice fails the ASSERT below.
        auto cmd = std::exchange(host.channel_.sent.back().command, nullptr);
        ASSERT_NE(cmd, nullptr);
        // An empty body attaches no data at all, which is how the chatroom failure test answers
        // with a bare status.
        if (!body.empty()) cmd->setData(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        cmd->result(status, "1700000000", 0, 0, "");
    }
    // Matches a whole log line exactly, not a substring.
    bool logged(const std::string& line) const {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }

    // clock_ is declared before scoped_, so it is constructed first and destroyed last, and the
    // ScopedClock never points at a destroyed clock.
    ManualClock clock_{1700000000000LL};
    ScopedClock scoped_{&clock_};
    CollectingLog log;
    SyncCommandHost host;
};

// Each of the two times is chosen separately: inbox max(100 stored, 200 in memory) = 200, sent
// max(50 stored, 10 in memory) = 50.
TEST_F(SyncCommandTest, RequestTakesTheNewerOfStoredAndInMemoryTimes) {
    host.sync.stored_inbox = 100;
    host.sync.stored_sent = 50;
    SyncTimes::instance().advance(true, 200);
    SyncTimes::instance().advance(false, 10);
    ASSERT_TRUE(start_sync(1));
    const SentPacket& p = host.channel_.sent.back();
    EXPECT_EQ(p.topic, "pullMsg");
    // The inbox sync names no target, unlike the chatroom pull, which sends "room".
    EXPECT_EQ(p.target_id, "");
    EXPECT_TRUE(p.query);
    EXPECT_EQ(p.qos, 1);
    auto r = request("SyncRequestMsg");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_int("syncTime"), 200);
    EXPECT_EQ(r->get_int("syncSend"), 50);
    EXPECT_TRUE(r->has("ispolling"));
    EXPECT_EQ(r->get_int("ispolling"), 0);
    EXPECT_EQ(r->get_int("isPull"), 1);
    EXPECT_TRUE(logged("P-reason-C;;;sync_msg;;;sync:200,send:50"));
    // The empty answer only finishes the command, so TearDown finds no live command.
    answer(history_response(*host.env, {}, 0, 1));
}

// With user_changed set, the in-memory 900 and 800 are ignored. The request uses stored inbox 100
// and the default stored sent 0, and the in-memory times are cleared to 0.
TEST_F(SyncCommandTest, ChangedUserStartsFromTheStoredTimesOnly) {
    host.sync.stored_inbox = 100;
    SyncTimes::instance().advance(true, 900);
    SyncTimes::instance().advance(false, 800);
    ASSERT_TRUE(start_sync(1, true));
    // request() parses the same last packet again on each call.
    EXPECT_EQ(request("SyncRequestMsg")->get_int("syncTime"), 100);
    EXPECT_EQ(request("SyncRequestMsg")->get_int("syncSend"), 0);
    EXPECT_EQ(SyncTimes::instance().latest(), 0);
    answer(history_response(*host.env, {}, 0, 1));
}

// Incoming messages are at 300 and 360, the sent one at 400. The inbox time becomes 360 and the
// sent time 400, both taken from the messages, not from the response's 420. round_done carries
// 400, the newest of them. Its flag is 1 because the batch is not empty and hasMsg is 0.
TEST_F(SyncCommandTest, ResponseAdvancesTimesContinuesAndHandsOverTheBatch) {
    host.sync.stored_inbox = 100;
    host.sync.stored_sent = 90;
    host.sync.accepted_at = 350;
    ASSERT_TRUE(start_sync(0, false, true));
    ServerMessage old_in, sent_elsewhere, new_in;
    old_in.data_time = 300;
    old_in.msg_id = "a";
    sent_elsewhere.data_time = 400;
    sent_elsewhere.direction = 1;
    new_in.data_time = 360;
    new_in.type = 3;
    new_in.group_id = "G";
    // hasMsg 0 is logged below as finished:0, so the round continues.
    answer(history_response(*host.env, {old_in, sent_elsewhere, new_in}, 420, 0));

    EXPECT_EQ(SyncTimes::instance().inbox(), 360);
    EXPECT_EQ(SyncTimes::instance().sent(), 400);
    // The next round is started before the batch is stored.
    EXPECT_EQ(host.sync.calls, (std::vector<std::string>{"begin", "round_done:400,1", "batch"}));
    ASSERT_EQ(host.sync.batches.size(), 1u);
    const SyncBatch& b = host.sync.batches[0];
    EXPECT_TRUE(b.transaction_open);
    EXPECT_EQ(b.request_inbox_time, 100);
    EXPECT_EQ(b.request_sent_time, 90);
    EXPECT_EQ(b.response_sync_time, 420);
    EXPECT_EQ(b.has_msg, 0);
    EXPECT_EQ(b.sync_option, 7);
    EXPECT_TRUE(b.periodic);
    ASSERT_EQ(b.records.size(), 3u);
    EXPECT_EQ(b.records[0].message_uid, "a");
    // 400 is past 350, and 360 is not checked here.
    EXPECT_EQ(b.records[0].offline, 1);  // older than the server time at acceptance
    EXPECT_EQ(b.records[1].direction, kDirectionSent);
    EXPECT_EQ(b.records[1].offline, 0);
    EXPECT_EQ(b.records[2].target_id, "G");
    EXPECT_TRUE(logged("P-reason-C;;;sync_msg;;;finished:0,size:3,pull:1"));
    // A successful round writes no P-code line.
    EXPECT_FALSE(logged("P-code-C;;;sync_msg;;;0"));
}

// The round_done flag is 1 only when messages arrived and hasMsg is 0. An empty batch reports time
// 0 and ends the round whatever hasMsg says. Only a non-empty batch opens a transaction, which
// adds "begin" before round_done. Default messages carry data_time 1000, so that is the reported
// time, not the response's 5.
TEST_F(SyncCommandTest, WhenARoundEnds) {
    struct Case {
        int messages;
        int32_t has_msg;
        const char* round;
        bool transaction;
    };
    const Case cases[] = {
        {0, 0, "round_done:0,0", false},  // nothing new: the round ends
        {0, 1, "round_done:0,0", false},
        {2, 1, "round_done:1000,0", true},  // the server holds nothing more
        {200, 0, "round_done:1000,1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.messages) + "/" + std::to_string(c.has_msg));
        // SetUp runs once for the whole loop, so each case resets the singleton and the recorded
        // calls itself.
        SyncTimes::instance().reset();
        host.sync.calls.clear();
        host.sync.batches.clear();
        ASSERT_TRUE(start_sync());
        answer(history_response(*host.env, std::vector<ServerMessage>(c.messages), 5, c.has_msg));
        ASSERT_EQ(host.sync.calls.size(), c.transaction ? 3u : 2u);
        EXPECT_EQ(host.sync.calls[c.transaction ? 1 : 0], c.round);
        ASSERT_EQ(host.sync.batches.size(), 1u);  // an empty list is handed over as well
        EXPECT_EQ(host.sync.batches[0].records.size(), size_t(c.messages));
        EXPECT_EQ(host.sync.batches[0].transaction_open, c.transaction);
        EXPECT_FALSE(host.sync.batches[0].periodic);
    }
}

// Neither failure reaches the sync host or moves the sync times. The starts refused for lack of an
// environment or sync host log 33001 and send nothing. Only the two packets of the first two
// starts remain.
TEST_F(SyncCommandTest, FailuresHandNothingOver) {
    // An answer that is not a HistoryMessagesO.
    ASSERT_TRUE(start_sync());
    answer(std::string("\xff\xff\xff", 3));
    EXPECT_TRUE(logged("P-code-C;;;sync_msg;;;30017"));
    // A server status.
    ASSERT_TRUE(start_sync());
    // A non-zero status wins even over a well-formed body with one message.
    answer(history_response(*host.env, {ServerMessage()}, 5, 0), 30003);
    EXPECT_TRUE(logged("P-code-C;;;sync_msg;;;30003"));
    EXPECT_TRUE(host.sync.calls.empty());
    EXPECT_EQ(SyncTimes::instance().latest(), 0);

    // Without protobuf environment or client services nothing is sent.
    host.env.reset();
    EXPECT_FALSE(start_sync());
    host.env = std::make_shared<PbEnvironment>();
    host.has_sync = false;
    EXPECT_FALSE(start_sync());
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "P-code-C;;;sync_msg;;;33001"), 2);
    EXPECT_EQ(host.channel_.sent.size(), 2u);
}

// The body is built with the original environment before it is swapped. The answer decodes with
// whatever host.env holds at answer time: a schema-less one gives 30017, none gives 33001.
TEST_F(SyncCommandTest, AnswerWithoutSchemaOrEnvironmentIsRefused) {
    const std::string body = history_response(*host.env, {ServerMessage()}, 5, 0);
    ASSERT_TRUE(start_sync());
    host.env = std::make_shared<PbEnvironment>();  // no schema registered
    answer(body);
    EXPECT_TRUE(logged("P-code-C;;;sync_msg;;;30017"));
    // The schema is registered again so the next start can build its request.
    ASSERT_TRUE(host.env->register_csmsg());
    ASSERT_TRUE(start_sync());
    host.env.reset();
    answer(body);
    EXPECT_TRUE(logged("P-code-C;;;sync_msg;;;33001"));
    EXPECT_TRUE(host.sync.calls.empty());
    EXPECT_EQ(SyncTimes::instance().latest(), 0);
}

// With no messages the pull stores the response's 1300 as the room's pull time and then completes;
// no begin or commit is recorded.
TEST_F(SyncCommandTest, ChatroomPullRequest) {
    ASSERT_TRUE(start_chatroom_pull(1234, 50));
    const SentPacket& p = host.channel_.sent.back();
    EXPECT_EQ(p.topic, "chrmPull");
    EXPECT_EQ(p.target_id, "room");
    EXPECT_TRUE(p.query);
    auto r = request("ChrmPullMsg");
    EXPECT_EQ(r->get_int("syncTime"), 1234);
    EXPECT_EQ(r->get_int("count"), 50);
    EXPECT_TRUE(logged("P-reason-C;;;chrm_msg;;;time:1234,count:50"));
    answer(history_response(*host.env, {}, 1300, 1));
    EXPECT_EQ(host.sync.calls, (std::vector<std::string>{"chrm_time:room,1300", "chrm_done:room"}));
    EXPECT_TRUE(logged("P-reason-C;;;chrm_msg;;;time:1300,size:0"));
}

// The message at 250 has an empty classname and is never delivered. Starting from 150, messages at
// or before the stored pull time 200 are dropped, leaving 300 and 400. Starting from 0 keeps every
// valid message. `left` counts the deliveries still to follow (1 then 0). `earlier` is set below
// accepted_at 350: true for 300, false for 400.
TEST_F(SyncCommandTest, ChatroomPullKeepsOnlyNewMessagesAndDeliversThemInOrder) {
    auto room_message = [](int64_t time, const char* cls = "ZC:TxtMsg") {
        ServerMessage m;
        m.type = 4;
        m.group_id = "room";
        m.data_time = time;
        m.classname = cls;
        return m;
    };
    const std::vector<ServerMessage> list = {room_message(100), room_message(200), room_message(250, ""),
                                              room_message(300), room_message(400)};
    struct Case {
        int64_t from;
        std::vector<int64_t> delivered;
    };
    // Last pull time 200: a pull from a known point drops what is not newer;
    // a pull from 0 keeps every valid message.
    for (const Case& c : {Case{150, {300, 400}}, Case{0, {100, 200, 300, 400}}}) {
        SCOPED_TRACE(c.from);
        host.sync.calls.clear();
        host.sync.deliveries.clear();
        // Reset each case, since the previous case's pull moved it to 450.
        host.sync.chatroom_times["room"] = 200;
        host.sync.accepted_at = 350;
        ASSERT_TRUE(start_chatroom_pull(c.from));
        answer(history_response(*host.env, list, 450, 0));
        ASSERT_EQ(host.sync.deliveries.size(), c.delivered.size());
        for (size_t i = 0; i < c.delivered.size(); ++i) {
            EXPECT_EQ(host.sync.deliveries[i].record.send_time, c.delivered[i]);
            EXPECT_EQ(host.sync.deliveries[i].record.target_id, "room");
            EXPECT_EQ(host.sync.deliveries[i].left, int32_t(c.delivered.size() - 1 - i));
            EXPECT_EQ(host.sync.deliveries[i].earlier, c.delivered[i] < 350);
        }
        // Stored in one transaction, delivered after it, then the pull time.
        ASSERT_GE(host.sync.calls.size(), 4u);
        EXPECT_EQ(host.sync.calls[0], "begin");
        EXPECT_EQ(host.sync.calls[1], "commit");
        EXPECT_EQ(host.sync.calls[host.sync.calls.size() - 2], "chrm_time:room,450");
        EXPECT_EQ(host.sync.calls.back(), "chrm_done:room");
    }
}

TEST_F(SyncCommandTest, ChatroomPullFailureOnlyEndsTheRunningPull) {
    // No pull time is recorded and no completion runs: the queue only learns
    // that this pull is no longer running.
    ASSERT_TRUE(start_chatroom_pull(5));
    // The empty body attaches no data; only the status 30003 is reported.
    answer(std::string(), 30003);
    EXPECT_TRUE(logged("P-code-C;;;chrm_msg;;;30003"));
    // The stored chatroom time is left as it was.
    EXPECT_EQ(host.sync.calls, std::vector<std::string>{"chrm_failed:room"});
}

}  // namespace
}  // namespace ZeltCloud
