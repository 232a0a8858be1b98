// Remote history, chatroom history and remote history deletion: methods by
// category, requests, what the listeners hear (exactly once), status mapping
// and the read state of private history.
#include <gtest/gtest.h>

#include <algorithm>

#include "clock/clock.h"
#include "imlib/protocol/chatroom_history_command.h"
#include "imlib/protocol/clean_history_command.h"
#include "imlib/protocol/history_command.h"
#include "tests/protocol/sync_fakes.h"

namespace ZeltCloud {
namespace {

// History and chatroom history report to listener, while remote deletion reports to biz as a
// (result, 0) pair. At log level 2, protocol lines are collected into log.
class HistoryCommandTest : public ::testing::Test {
protected:
    void SetUp() override { set_log_config(2, &log); }
    // Detaches the collector before the log member is destroyed. The live-command check then
    // requires every started command to have been answered or freed within the test.
    void TearDown() override {
        set_log_config(0, nullptr);
        EXPECT_EQ(CCommand::live_commands(), 0);
    }

    bool history(int32_t category, const char* target = "peer", int64_t time = 0, int32_t count = 20,
                 int32_t order = 1) {
        return CCommand::start(std::make_unique<CHistoryCommand>(target, category, time, count, order, &listener), &host);
    }
    bool chatroom_history(int64_t time = 77, int32_t count = 30, int32_t order = 2) {
        return CCommand::start(std::make_unique<CChatroomHistoryCommand>("room", time, count, order, &listener), &host);
    }
    bool clean(int32_t category, int64_t time = 5000) {
        return CCommand::start(std::make_unique<CCleanHistoryCommand>("peer", category, time, &biz), &host);
    }
    // The deletion request is also read as HistoryMsgI, and its targetId and time decode from it.
    std::unique_ptr<PbReader> request() {
        const std::string& body = host.channel_.sent.back().payload;
        return host.env->new_reader("HistoryMsgI", reinterpret_cast<const uint8_t*>(body.data()), body.size());
    }
    // Takes the command out of the packet so nothing answers it twice. An empty body skips
    // setData, and every answer carries a server date of 1700000000 seconds.
    void answer(const std::string& body, int32_t status = 0) {
        auto cmd = std::exchange(host.channel_.sent.back().command, nullptr);
        ASSERT_NE(cmd, nullptr);
        if (!body.empty()) cmd->setData(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        cmd->result(status, "1700000000", 0, 0, "");
    }
    bool logged(const std::string& line) const {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }
    static ServerMessage message(const char* from, int64_t time, const char* cls = "ZC:TxtMsg") {
        ServerMessage m;
        m.from = from;
        m.data_time = time;
        m.classname = cls;
        return m;
    }

    ManualClock clock_{1700000000000LL};
    ScopedClock scoped_{&clock_};
    CollectingLog log;
    SyncCommandHost host;
    RecordingHistoryListener listener;
    RecordingBizListener biz;
};

// Categories 1, 2, 3, 5 and 6 have both a history and a deletion topic, 7 and 8 have only history,
// and 4, 12, 0 and 9 have neither. A refused command reports 33003 to its listener, sends no
// packet and logs nothing.
TEST_F(HistoryCommandTest, MethodsByCategory) {
    struct Case {
        int32_t category;
        const char* history;  // null: refused with 33003
        const char* clean;
    };
    const Case cases[] = {
        {1, "qryPMsg", "cleanPMsg"}, {2, "qryDMsg", "cleanDMsg"}, {3, "qryGMsg", "cleanGMsg"},
        {5, "qryCMsg", "cleanCMsg"}, {6, "qrySMsg", "cleanSMsg"}, {7, "qryMCMsg", nullptr},
        {8, "qryMPMsg", nullptr},    {4, nullptr, nullptr},       {12, nullptr, nullptr},
        {0, nullptr, nullptr},       {9, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        host.channel_.sent.clear();
        listener.errors.clear();
        biz.results.clear();
        log.lines.clear();
        EXPECT_EQ(history(c.category), c.history != nullptr);
        EXPECT_EQ(clean(c.category), c.clean != nullptr);
        // History is started before deletion, so its packet, when there is one, comes first.
        size_t packet = 0;
        if (c.history) {
            EXPECT_EQ(host.channel_.sent[packet++].topic, c.history);
        } else {
            EXPECT_EQ(listener.errors, std::vector<int32_t>{33003});
        }
        if (c.clean) {
            EXPECT_EQ(host.channel_.sent[packet++].topic, c.clean);
        } else {
            EXPECT_EQ(biz.results, (std::vector<std::pair<int32_t, int32_t>>{{33003, 0}}));
        }
        ASSERT_EQ(host.channel_.sent.size(), packet);  // refused without contacting the server
        if (!c.history || !c.clean) {
            EXPECT_TRUE(log.lines.empty());
        }
        // Each packet is a query with no channel target. Answering each one with a timeout frees
        // the command before the next case.
        for (SentPacket& p : host.channel_.sent) {
            EXPECT_TRUE(p.query);
            EXPECT_EQ(p.target_id, "");
            std::exchange(p.command, nullptr)->result(30003, "response timeout", 0, 0, "");
        }
    }
}

// History sends target, time, count and order as given. Chatroom history uses topic qryCHMsg and
// logs its parameters when sent.
TEST_F(HistoryCommandTest, Requests) {
    ASSERT_TRUE(history(3, "G1", 1699999999000LL, 20, 1));
    auto r = request();
    EXPECT_EQ(r->get_string("targetId"), "G1");
    EXPECT_EQ(r->get_int("time"), 1699999999000LL);
    EXPECT_EQ(r->get_int("count"), 20);
    EXPECT_EQ(r->get_int("order"), 1);
    // An empty history answer releases the command, so the next request is the last packet.
    answer(history_response(*host.env, {}, 0, 0));

    ASSERT_TRUE(chatroom_history(77, 30, 2));
    EXPECT_EQ(host.channel_.sent.back().topic, "qryCHMsg");
    EXPECT_EQ(host.channel_.sent.back().target_id, "");
    r = request();
    EXPECT_EQ(r->get_string("targetId"), "room");
    EXPECT_EQ(r->get_int("time"), 77);
    EXPECT_EQ(r->get_int("count"), 30);
    EXPECT_EQ(r->get_int("order"), 2);
    EXPECT_TRUE(logged("P-reason-C;;;chrm_history_msg;;;time:77,count:30,order:2"));
    answer(history_response(*host.env, {}, 0, 0));

    // Deleting sends only the target and the time bound.
    ASSERT_TRUE(clean(1, 5000));
    r = request();
    EXPECT_EQ(r->get_string("targetId"), "peer");
    EXPECT_EQ(r->get_int("time"), 5000);
    EXPECT_FALSE(r->has("count"));
    EXPECT_FALSE(r->has("order"));
    // An answer with no body is still a success for deletion, reported as result 0.
    answer(std::string());
    EXPECT_EQ(biz.results, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
}

// Statuses 0 and 21502 are both successes. The logged size counts all three decoded messages, yet
// only the two with a sender reach the listener. They arrive in a single call carrying the
// response's sync time and has-more flag.
TEST_F(HistoryCommandTest, HistoryRecordsReachTheListenerOnce) {
    for (int32_t status : {0, 21502}) {
        SCOPED_TRACE(status);
        listener.calls.clear();
        ASSERT_TRUE(history(3, "G1"));
        ServerMessage text = message("peer", 100);
        text.type = 3;
        text.status = 64;  // mentions the user: not for history
        ServerMessage voice = message("other", 200, "ZC:VcMsg");
        voice.type = 3;
        voice.group_id = "G1";
        ServerMessage broken = message("", 300);  // no sender: dropped
        // history_response takes the messages, the sync time and hasMsg; 1 here shows up as
        // has_more and as remain:1 in the log.
        answer(history_response(*host.env, {text, voice, broken}, 1699999000000LL, 1), status);

        EXPECT_TRUE(listener.errors.empty());
        ASSERT_EQ(listener.calls.size(), 1u);
        const HistoryCall& call = listener.calls[0];
        EXPECT_EQ(call.sync_time, 1699999000000LL);
        EXPECT_TRUE(call.has_more);
        ASSERT_EQ(call.records.size(), 2u);
        EXPECT_EQ(call.records[0].target_id, "G1");  // preset for a message without groupId
        EXPECT_EQ(call.records[0].read_status, kReadRead);
        EXPECT_EQ(call.records[0].mentioned, 0);
        EXPECT_EQ(call.records[1].read_status, kReadListened);
        EXPECT_EQ(call.records[1].sender_id, "other");
        EXPECT_TRUE(logged("P-reason-C;;;history_msg;;;size:3,time:1699999000000,remain:1"));
    }
    // hasMsg 0: nothing more on the server.
    listener.calls.clear();
    ASSERT_TRUE(history(1));
    answer(history_response(*host.env, {message("peer", 5)}, 9, 0));
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_FALSE(listener.calls[0].has_more);
}

// Status 1 becomes 33007 for history and deletion but stays 1 for chatroom history, and every log
// line keeps the raw 1. A timeout passes through unchanged. An undecodable body with status 0
// gives 30017 to both history listeners, while deletion reports 0 for the same answer.
TEST_F(HistoryCommandTest, FailuresReachTheListenerOnce) {
    struct Case {
        int32_t status;
        std::string body;
        int32_t history_error;
        int32_t chatroom_error;
        int32_t clean_result;
        const char* log_code;
    };
    const Case cases[] = {
        {1, "", 33007, 1, 33007, "1"},  // the server refused the query
        {30003, "", 30003, 30003, 30003, "30003"},
        {0, std::string("\xff\xff\xff", 3), 30017, 30017, 0, "30017"},  // undecodable answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        listener.errors.clear();
        biz.results.clear();
        log.lines.clear();
        ASSERT_TRUE(history(1));
        answer(c.body, c.status);
        ASSERT_TRUE(chatroom_history());
        answer(c.body, c.status);
        ASSERT_TRUE(clean(1));
        answer(c.body, c.status);
        EXPECT_TRUE(listener.calls.empty());
        EXPECT_EQ(listener.errors, (std::vector<int32_t>{c.history_error, c.chatroom_error}));
        EXPECT_EQ(biz.results, (std::vector<std::pair<int32_t, int32_t>>{{c.clean_result, 0}}));
        EXPECT_TRUE(logged(std::string("P-code-C;;;history_msg;;;") + c.log_code));
        EXPECT_TRUE(logged(std::string("P-code-C;;;chrm_history_msg;;;") + c.log_code));
        // Deletion logs a code line only when it fails, with the raw status 1 in place of 33007.
        EXPECT_EQ(logged("P-code-C;;;clean_history_msg;;;" + std::to_string(c.clean_result == 33007 ? 1 : c.clean_result)),
                  c.clean_result != 0);
    }
}

// Without an environment all three commands fail with 33001. With an environment but no registered
// schema, history fails with 30017. Neither case sends a packet, and each failure reaches the
// listener as well as the false return.
TEST_F(HistoryCommandTest, EncodingFailuresAreReportedAtSend) {
    host.env.reset();
    EXPECT_FALSE(history(1));
    EXPECT_FALSE(chatroom_history());
    EXPECT_FALSE(clean(1));
    host.env = std::make_shared<PbEnvironment>();  // no schema registered
    EXPECT_FALSE(history(1));
    EXPECT_TRUE(host.channel_.sent.empty());
    EXPECT_EQ(listener.errors, (std::vector<int32_t>{33001, 33001, 30017}));
    EXPECT_EQ(biz.results, (std::vector<std::pair<int32_t, int32_t>>{{33001, 0}}));
    EXPECT_TRUE(logged("P-code-C;;;history_msg;;;30017"));
    EXPECT_TRUE(logged("P-code-C;;;clean_history_msg;;;33001"));
}

// With the peer's receipt at 500, own private messages sent at or before 500 become read by the
// peer, and the one at 600 stays sent. The command first asks for the receipt time of peer in
// category 1, then applies 500.
TEST_F(HistoryCommandTest, PrivateHistoryShowsWhatThePeerHasRead) {
    host.sync.receipt = 500;
    ASSERT_TRUE(history(1));
    const std::vector<ServerMessage> list = {message("me", 400), message("me", 500), message("me", 600),
                                             message("peer", 450)};
    answer(history_response(*host.env, list, 1, 0));
    ASSERT_EQ(listener.calls.size(), 1u);
    const std::vector<MessageRecord>& r = listener.calls[0].records;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].send_status, kSendReadByPeer);
    EXPECT_EQ(r[1].send_status, kSendReadByPeer);
    EXPECT_EQ(r[2].send_status, kSendSent);  // sent after the peer's last read
    EXPECT_EQ(r[3].send_status, kSendSent);  // received
    EXPECT_EQ(r[3].target_id, "peer");
    EXPECT_EQ(host.sync.calls, (std::vector<std::string>{"receipt_time:peer,1", "apply_receipt:peer,1,500"}));

    // Nothing read by the peer, or another category: storage is not touched.
    for (int32_t category : {1, 3}) {
        // A receipt time of 0 in category 1, or a non-private category, applies nothing. At most
        // the receipt lookup happens, and no apply_receipt call is made.
        host.sync.calls.clear();
        host.sync.receipt = category == 1 ? 0 : 500;
        ASSERT_TRUE(history(category));
        answer(history_response(*host.env, list, 1, 0));
        EXPECT_EQ(listener.calls.back().records[0].send_status, kSendSent);
        EXPECT_TRUE(host.sync.calls.size() <= 1u);
        EXPECT_EQ(std::count_if(host.sync.calls.begin(), host.sync.calls.end(),
                                [](const std::string& s) { return s.rfind("apply_receipt", 0) == 0; }),
                  0);
    }
}

// Chatroom history forces the chatroom category and target "room" on every record, whatever type
// or group id the server sent. The message with an empty object name is dropped but still counted
// in the logged size.
TEST_F(HistoryCommandTest, ChatroomHistoryRecordsBelongToTheRoom) {
    ASSERT_TRUE(chatroom_history());
    ServerMessage m = message("peer", 100);
    m.type = 3;
    m.group_id = "elsewhere";
    ServerMessage voice = message("peer", 200, "ZC:VcMsg");
    voice.type = 4;
    answer(history_response(*host.env, {m, voice, message("peer", 300, "")}, 300, 0));
    ASSERT_EQ(listener.calls.size(), 1u);
    const std::vector<MessageRecord>& r = listener.calls[0].records;
    ASSERT_EQ(r.size(), 2u);
    for (const MessageRecord& record : r) {
        EXPECT_EQ(record.category, kCategoryChatroom);
        EXPECT_EQ(record.target_id, "room");
    }
    EXPECT_EQ(r[1].read_status, kReadListened);
    EXPECT_EQ(listener.calls[0].sync_time, 300);
    EXPECT_FALSE(listener.calls[0].has_more);
    EXPECT_TRUE(logged("P-reason-C;;;chrm_history_msg;;;size:3,time:300,remain:0"));
}

// bounded_time keeps the given time only when it is positive and not later than now. So 0, -5 and
// now + 1 all become now, while 12345 stays.
TEST_F(HistoryCommandTest, CleanTimeBound) {
    const int64_t now = 1700000000000LL;
    struct Case {
        int64_t time;
        int64_t sent;
    };
    for (const Case& c : {Case{0, now}, Case{-5, now}, Case{now + 1, now}, Case{now, now}, Case{12345, 12345}}) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(CCleanHistoryCommand::bounded_time(c.time, now), c.sent);
    }
}

}  // namespace
}  // namespace ZeltCloud
