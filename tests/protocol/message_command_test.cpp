// Sending chat messages: size limits, topics and qos, the UpStreamMessage
// fields, acknowledgements and what storage and the listener are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "imlib/protocol/message_command.h"
#include "tests/protocol/command_fakes.h"

namespace ZeltCloud {
namespace {

// The wall clock in every test. A qos-0 send with no server date reports this value as its send
// time.
constexpr int64_t kNow = 1700000005000LL;

// host.store records what storage is told, listener collects the result each send reports, and log
// collects protocol lines at level 2.
class MessageCommandTest : public ::testing::Test {
protected:
    void SetUp() override { set_log_config(2, &log); }
    void TearDown() override {
        set_log_config(0, nullptr);
        EXPECT_EQ(CCommand::live_commands(), 0);
    }

    // A private text message in mode 3 with flags 3 and local id 17, so storage is told about its
    // stored copy.
    OutgoingMessage text_message(int32_t category = 1, int32_t mode = 3) {
        OutgoingMessage m;
        m.target_id = "peer";
        m.category = category;
        m.send_mode = mode;
        m.object_name = "ZC:TxtMsg";
        m.content = "{\"content\":\"hi\"}";
        m.flags = 3;
        m.local_message_id = 17;
        return m;
    }

    bool send(OutgoingMessage m) {
        return CCommand::start(std::make_unique<CMessageCommand>(std::move(m), &listener), &host);
    }

    // The request of the last packet, decoded.
    std::unique_ptr<PbReader> last_request() {
        const std::string& body = host.channel_.sent.back().payload;
        return host.env->new_reader("UpStreamMessage", reinterpret_cast<const uint8_t*>(body.data()), body.size());
    }

    // Answers every command still held by the channel as the link would on loss of the channel.
    void drain() {
        // Each held command is answered once with 30003 and taken out of its packet, so it frees
        // itself and a later drain skips it.
        for (SentPacket& p : host.channel_.sent) {
            if (p.command) std::exchange(p.command, nullptr)->result(30003, "response timeout", 0, 0, "");
        }
    }

    ManualClock clock_{kNow};
    ScopedClock scoped_{&clock_};
    CollectingLog log;
    FakeHost host;
    RecordingPublishListener listener;
};

// The limit is 131072 bytes for every object name except ZC:VcMsg, which allows 327680, and
// content exactly at the limit is already refused. A refused message sends nothing and reports
// kResultContentTooLarge with empty text and value 0. It also logs one reason line and gives
// storage send time 0 for local id 17.
TEST_F(MessageCommandTest, ContentSizeLimits) {
    struct Case {
        const char* object_name;
        size_t size;
        bool sent;
        const char* log_line;
    };
    const Case cases[] = {
        {"ZC:TxtMsg", 131071, true, nullptr},
        {"ZC:TxtMsg", 131072, false, "P-reason-C;;;send_msg;;;size>131072"},
        {"ZC:ImgMsg", 200000, false, "P-reason-C;;;send_msg;;;size>131072"},
        {"ZC:VcMsg", 327679, true, nullptr},
        {"ZC:VcMsg", 327680, false, "P-reason-C;;;send_msg;;;size>327680"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.object_name) + " " + std::to_string(c.size));
        host.channel_.sent.clear();
        host.store.results.clear();
        listener.results.clear();
        log.lines.clear();
        OutgoingMessage m = text_message();
        m.object_name = c.object_name;
        m.content.assign(c.size, 'x');
        EXPECT_EQ(send(m), c.sent);
        ASSERT_EQ(host.channel_.sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(last_request()->get_string("content").size(), c.size);
            drain();
            continue;
        }
        ASSERT_EQ(listener.results.size(), 1u);
        EXPECT_EQ(listener.results[0].status, kResultContentTooLarge);
        EXPECT_EQ(listener.results[0].text, "");
        EXPECT_EQ(listener.results[0].value, 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], c.log_line);
        // The stored copy becomes failed rather than staying "sending".
        ASSERT_EQ(host.store.results.size(), 1u);
        EXPECT_EQ(host.store.results[0].local_id, 17);
        EXPECT_EQ(host.store.results[0].send_time, 0);
    }
}

// The topic prefix follows the category: 1, 6 and 9 share pp, 2 is pd, 3 pg, 5 pc and 12 pr. The
// suffix follows the mode: 3 and 0 give P, 2 gives N, and 1 gives S with qos 0. Chatroom uses
// chatMsg for modes 3 and 2 and chatMsgS for 1. Categories 7 and 8 always end in N, yet mode 1
// still drops them to qos 0.
TEST_F(MessageCommandTest, TopicAndQosByCategoryAndMode) {
    struct Case {
        int32_t category;
        int32_t mode;
        const char* topic;
        int32_t qos;
    };
    const Case cases[] = {
        {1, 3, "ppMsgP", 1},  {1, 1, "ppMsgS", 0},  {1, 2, "ppMsgN", 1},   {1, 0, "ppMsgP", 1},
        {6, 3, "ppMsgP", 1},  {9, 2, "ppMsgN", 1},  {2, 3, "pdMsgP", 1},   {3, 1, "pgMsgS", 0},
        {5, 2, "pcMsgN", 1},  {12, 3, "prMsgP", 1}, {4, 3, "chatMsg", 1},  {4, 2, "chatMsg", 1},
        {4, 1, "chatMsgS", 0}, {7, 3, "pmcMsgN", 1}, {7, 1, "pmcMsgN", 0}, {8, 2, "pmpMsgN", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.category) + "/" + std::to_string(c.mode));
        ASSERT_TRUE(send(text_message(c.category, c.mode)));
        const SentPacket& p = host.channel_.sent.back();
        EXPECT_EQ(p.topic, c.topic);
        EXPECT_EQ(p.qos, c.qos);
        EXPECT_FALSE(p.query);
        EXPECT_EQ(p.target_id, "peer");
    }
    // Every case leaves its command held, so all are answered together at the end.
    drain();
}

// Here every field is set for a group message: sessionId carries the flags and users the
// recipients. i9 is always written as 0, and i10 holds the send time storage reports for the
// stored copy.
TEST_F(MessageCommandTest, UpStreamMessageFields) {
    OutgoingMessage m = text_message(3);
    m.flags = 5;
    m.users = {"u1", "u2"};
    host.store.stored_send_time = 1700000001234LL;
    ASSERT_TRUE(send(m));
    auto r = last_request();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_string("classname"), "ZC:TxtMsg");
    EXPECT_EQ(r->get_int("sessionId"), 5);
    EXPECT_EQ(r->get_string("content"), m.content);
    EXPECT_FALSE(r->has("pushText"));
    EXPECT_FALSE(r->has("appData"));
    ASSERT_EQ(r->size("users"), 2);
    EXPECT_EQ(r->get_string("users", 1), "u2");
    EXPECT_TRUE(r->has("i9"));
    EXPECT_EQ(r->get_int("i9"), 0);
    EXPECT_EQ(r->get_int("i10"), 1700000001234LL);

    // Recipients only travel for categories 2, 3 and 12; i10 only for a
    // stored message with a stored time; push text and app data when given.
    struct Case {
        int32_t category;
        int32_t local_id;
        int64_t stored_time;
        int users;
        bool i10;
    };
    // Categories 1 and 4 drop the recipients. Category 2 with local id 0 has no stored copy, and
    // category 12 has a stored time of 0, so neither writes i10.
    for (const Case& c : {Case{1, 17, 5, 0, true}, Case{2, 0, 5, 2, false}, Case{12, 17, 0, 2, false},
                          Case{4, 17, 5, 0, true}}) {
        SCOPED_TRACE(c.category);
        OutgoingMessage o = text_message(c.category);
        o.users = {"u1", "u2"};
        o.local_message_id = c.local_id;
        o.push_text = "push";
        o.app_data = "data";
        host.store.stored_send_time = c.stored_time;
        ASSERT_TRUE(send(o));
        auto q = last_request();
        EXPECT_EQ(q->size("users"), c.users);
        EXPECT_EQ(q->has("i10"), c.i10);
        EXPECT_EQ(q->get_string("pushText"), "push");
        EXPECT_EQ(q->get_string("appData"), "data");
    }
    drain();
}

// The channel completes qos-0 sends at once, so a status message is done immediately. Both
// listener and storage get status 0, empty text and the local clock as the time. No server date
// arrives, so the delta time is not set and no time is confirmed.
TEST_F(MessageCommandTest, StatusMessageIsDoneWithoutWaiting) {
    host.channel_.mode = FakeChannel::Mode::kAnswerQos0;
    ASSERT_TRUE(send(text_message(1, 1)));
    EXPECT_EQ(host.channel_.sent.back().topic, "ppMsgS");
    EXPECT_EQ(host.channel_.sent.back().qos, 0);
    ASSERT_EQ(listener.results.size(), 1u);
    EXPECT_EQ(listener.results[0].status, 0);
    EXPECT_EQ(listener.results[0].text, "");
    EXPECT_EQ(listener.results[0].value, kNow);
    ASSERT_EQ(host.store.results.size(), 1u);
    EXPECT_EQ(host.store.results[0].send_time, kNow);
    EXPECT_FALSE(host.delta_set);
    EXPECT_TRUE(host.confirmed.empty());
}

TEST_F(MessageCommandTest, AcceptedPubAckRecordsUidAndServerTime) {
    for (int32_t status : {0, 21502}) {
        SCOPED_TRACE(status);
        host.store.results.clear();
        listener.results.clear();
        host.confirmed.clear();
        ASSERT_TRUE(send(text_message()));
        // The uid is delivered through setExtra before result and comes back as the listener's
        // text.
        auto cmd = std::exchange(host.channel_.sent.back().command, nullptr);
        cmd->setExtra("uid-1", 0);
        cmd->result(status, "1700000000123", 0, 0, "");

        ASSERT_EQ(host.store.results.size(), 1u);
        const SendResultCall& rec = host.store.results[0];
        EXPECT_EQ(rec.local_id, 17);
        EXPECT_EQ(rec.send_time, 1700000000123LL);
        EXPECT_EQ(rec.uid, "uid-1");
        EXPECT_EQ(rec.target_id, "peer");
        EXPECT_EQ(rec.category, 1);
        EXPECT_EQ(rec.object_name, "ZC:TxtMsg");
        ASSERT_EQ(listener.results.size(), 1u);
        EXPECT_EQ(listener.results[0].status, status);
        EXPECT_EQ(listener.results[0].text, "uid-1");
        EXPECT_EQ(listener.results[0].value, 1700000000123LL);
        // A server date of 1700000000123 ms gives a delta of 1700000005000 - 1700000000123 = 4877
        // ms.
        EXPECT_EQ(host.delta, kNow - 1700000000123LL);
        EXPECT_EQ(host.confirmed, std::vector<int64_t>{1700000000123LL});
        EXPECT_TRUE(host.store.marked_failed.empty());
    }
}

// A refused send reports 30001 at once, and a held one reports 30003 on drain. With a stored copy
// (local id 17), storage gets send time 0, the row is marked failed, and the listener gets the
// time storage returns for the failed row. Without one (local id 0), storage is untouched and the
// time is 0.
TEST_F(MessageCommandTest, FailedSendMarksStoredMessageFailed) {
    host.store.failed_row_time = 1700000000500LL;
    struct Case {
        FakeChannel::Mode mode;
        int32_t status;  // 0: answered later with 30003
        int32_t local_id;
        int64_t reported_time;
    };
    for (const Case& c : {Case{FakeChannel::Mode::kRefuse, 30001, 17, 1700000000500LL},
                          Case{FakeChannel::Mode::kHold, 30003, 17, 1700000000500LL},
                          Case{FakeChannel::Mode::kHold, 30003, 0, 0}}) {
        SCOPED_TRACE(c.status);
        host.channel_.mode = c.mode;
        host.store.results.clear();
        host.store.marked_failed.clear();
        listener.results.clear();
        log.lines.clear();
        OutgoingMessage m = text_message();
        m.local_message_id = c.local_id;
        // start returns true once the command reached the channel, even when the channel refused
        // it.
        EXPECT_TRUE(send(m));  // handed to the channel
        drain();
        ASSERT_EQ(listener.results.size(), 1u);
        EXPECT_EQ(listener.results[0].status, c.status);
        EXPECT_EQ(listener.results[0].value, c.reported_time);
        EXPECT_EQ(log.lines, std::vector<std::string>{"P-code-C;;;send_msg;;;" + std::to_string(c.status)});
        if (c.local_id > 0) {
            ASSERT_EQ(host.store.results.size(), 1u);
            EXPECT_EQ(host.store.results[0].send_time, 0);
            EXPECT_EQ(host.store.marked_failed, std::vector<int32_t>{17});
        } else {
            EXPECT_TRUE(host.store.results.empty());
            EXPECT_TRUE(host.store.marked_failed.empty());
        }
    }
}

// The send fails with 33001 without an environment and with 30017 when the schema is missing. In
// both cases nothing is sent, the listener hears one result with value 0, and one code line is
// logged.
TEST_F(MessageCommandTest, EncodeFailuresAreReportedOnce) {
    struct Case {
        bool env;
        bool schema;
        int32_t code;
    };
    for (const Case& c : {Case{false, false, 33001}, Case{true, false, 30017}}) {
        SCOPED_TRACE(c.code);
        FakeHost bare;
        bare.env = c.env ? std::make_shared<PbEnvironment>() : nullptr;
        listener.results.clear();
        log.lines.clear();
        EXPECT_FALSE(CCommand::start(std::make_unique<CMessageCommand>(text_message(), &listener), &bare));
        EXPECT_TRUE(bare.channel_.sent.empty());
        ASSERT_EQ(listener.results.size(), 1u);
        EXPECT_EQ(listener.results[0].status, c.code);
        EXPECT_EQ(listener.results[0].value, 0);
        EXPECT_EQ(log.lines, std::vector<std::string>{"P-code-C;;;send_msg;;;" + std::to_string(c.code)});
    }
}

// Recipients are read from consecutive slots of kRecipientSlotBytes each, one user per slot. A
// user ends at the first 0 byte or at the end of its slot, and a slot starting with 0 gives an
// empty user. A null buffer gives no users whatever the count.
TEST(MessageCommandSlots, RecipientsFromSlots) {
    std::string slots(3 * kRecipientSlotBytes, '\0');
    slots.replace(0, 2, "u1");
    // Filling the whole second slot leaves it without a 0 byte, which shows reading stops at the
    // slot boundary.
    slots.replace(kRecipientSlotBytes, kRecipientSlotBytes, std::string(kRecipientSlotBytes, 'z'));  // no 0 byte
    const auto users = CMessageCommand::users_from_slots(slots.data(), 3);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0], "u1");
    EXPECT_EQ(users[1], std::string(kRecipientSlotBytes, 'z'));
    EXPECT_EQ(users[2], "");
    EXPECT_TRUE(CMessageCommand::users_from_slots(nullptr, 4).empty());
}


// The message as the schema's generic encoder writes it, field by field by
// name: what the direct encoder is held to.
std::string generic_upstream(PbEnvironment& env, const OutgoingMessage& m, int64_t stored_send_time) {
    // Returns readable error text instead of bytes when the writer is missing or serializing
    // fails, so the comparison in the test fails.
    auto w = env.new_writer("UpStreamMessage");
    if (!w) return "no writer";
    w->set_string("classname", m.object_name);
    w->set_int("sessionId", m.flags);
    w->set_string("content", m.content);
    if (!m.push_text.empty()) w->set_string("pushText", m.push_text);
    if (!m.app_data.empty()) w->set_string("appData", m.app_data);
    for (const std::string& user : m.users) w->set_string("users", user);
    w->set_int("i9", 0);
    // i10 is written only for a positive stored send time, and the test expects the same of the
    // direct encoder.
    if (stored_send_time > 0) w->set_int("i10", stored_send_time);
    std::string out;
    return w->serialize(&out) ? out : "serialize failed";
}

// The direct encoder's output must decode to the same fields as the generic writer's output. The
// cases cover flags at their extremes, embedded zero bytes, lengths whose varint takes two bytes,
// and strings past 2048 bytes.
TEST(UpStreamEncoding, SameMessageAsTheGenericEncoder) {
    PbEnvironment env;
    ASSERT_TRUE(env.register_csmsg());
    struct Case {
        const char* what;
        int32_t flags;
        std::string object_name;
        std::string content;
        std::string push_text;
        std::string app_data;
        std::vector<std::string> users;
        int64_t stored_send_time;
    };
    // Zero bytes inside every string show that lengths, not terminators, bound each field.
    const std::string zeros("a\0b\0", 4);
    const Case cases[] = {
        {"plain text", 3, "ZC:TxtMsg", "{\"content\":\"hi\"}", "", "", {}, 0},
        {"everything", 7, "ZC:ImgMsg", "{}", "push", "data", {"u1", "", "u3"}, 1700000001234LL},
        {"empty strings", 0, "", "", "", "", {}, 0},
        {"negative flags", -1, "ZC:TxtMsg", "x", "", "", {}, -5},
        {"largest flags", INT32_MAX, "ZC:TxtMsg", "x", "", "", {}, INT64_MAX},
        {"embedded zeros", 1, zeros, zeros, zeros, zeros, {zeros}, 1},
        {"lengths of two varint bytes", 3, std::string(200, 'n'), std::string(2047, 'c'), std::string(128, 'p'),
         std::string(127, 'a'), {std::string(300, 'u')}, 1},
        {"large content", 3, "ZC:TxtMsg", std::string(131071, 'c'), "push", "", {"u1"}, 99},
        {"every string large", 3, std::string(4096, 'n'), std::string(5000, 'c'), std::string(3000, 'p'),
         std::string(2048, 'a'), {std::string(4000, 'u')}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutgoingMessage m;
        m.flags = c.flags;
        m.object_name = c.object_name;
        m.content = c.content;
        m.push_text = c.push_text;
        m.app_data = c.app_data;
        m.users = c.users;
        // Starts non-empty so the checks show the encoder replaces the output rather than
        // appending to it.
        std::string direct = "left over from an earlier message";
        encode_upstream_message(m, c.stored_send_time, &direct);
        const std::string generic = generic_upstream(env, m, c.stored_send_time);
        // The generic encoder moves strings of 2048 bytes or more to the end;
        // below that the bytes are the same.
        const bool large = std::max({c.object_name.size(), c.content.size(), c.push_text.size(),
                                     c.app_data.size()}) >= 2048;
        if (!large) {
            EXPECT_EQ(direct, generic);
        }
        // Reordering moves fields but adds no bytes, so the sizes agree even when large strings
        // make the bytes differ.
        EXPECT_EQ(direct.size(), generic.size());
        // Either way the generic decoder reads the same fields from both.
        for (const std::string& bytes : {direct, generic}) {
            auto r = env.new_reader("UpStreamMessage", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->get_int("sessionId"), c.flags);
            EXPECT_EQ(r->get_string("classname"), c.object_name);
            EXPECT_EQ(r->get_string("content"), c.content);
            EXPECT_EQ(r->has("pushText"), !c.push_text.empty());
            EXPECT_EQ(r->get_string("pushText"), c.push_text);
            EXPECT_EQ(r->has("appData"), !c.app_data.empty());
            EXPECT_EQ(r->get_string("appData"), c.app_data);
            ASSERT_EQ(r->size("users"), static_cast<int>(c.users.size()));
            for (size_t i = 0; i < c.users.size(); ++i)
                EXPECT_EQ(r->get_string("users", static_cast<int>(i)), c.users[i]);
            EXPECT_TRUE(r->has("i9"));
            EXPECT_EQ(r->get_int("i9"), 0);
            // A zero or negative stored time, as in the cases with 0 and -5, leaves i10 out, and
            // it then reads back as 0.
            EXPECT_EQ(r->has("i10"), c.stored_send_time > 0);
            EXPECT_EQ(r->get_int("i10"), c.stored_send_time > 0 ? c.stored_send_time : 0);
        }
    }
}

}  // namespace
}  // namespace ZeltCloud
