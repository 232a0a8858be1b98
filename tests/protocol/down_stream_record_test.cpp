// Server messages turned into records: targets, direction, stored and counted
// flags, read state and mentions, for pushed, history and inbox-batch decoding.
#include <gtest/gtest.h>

#include "clock/clock.h"
#include "imlib/protocol/down_stream_record.h"
#include "tests/protocol/sync_fakes.h"

namespace ZeltCloud {
namespace {

// Selects the decoder path: kPushed and kHistory both go through record_from_down_stream and
// differ only in its history flag, while kBatch goes through batch_record_from_down_stream, the
// only path that also reports the inbox flag.
enum class Mode { kPushed, kHistory, kBatch };

// Each case writes a ServerMessage with the generic DownStreamMessage writer and decodes the
// serialized bytes, so the record functions see only what survives the wire format. The clock is
// pinned at 1700000000000 ms, which is what receive_time is expected to read.
class DownStreamRecordTest : public ::testing::Test {
protected:
    // Decodes `m` the way `mode` does; target preset to "preset".
    bool decode(const ServerMessage& m, Mode mode, MessageRecord* r, bool* inbox = nullptr) {
        std::unique_ptr<PbWriter> w = env.new_writer("DownStreamMessage");
        fill_down_stream(*w, m);
        std::string body;
        EXPECT_TRUE(w->serialize(&body));
        auto reader = env.new_reader("DownStreamMessage", reinterpret_cast<const uint8_t*>(body.data()), body.size());
        EXPECT_NE(reader, nullptr);
        // Set after the round trip so that any path leaving the target alone shows "preset";
        // private and group history without a group id keep it in TargetByCategoryAndSource.
        r->target_id = "preset";
        if (mode == Mode::kBatch) {
            // The batch decoder always needs somewhere to write the inbox flag, so a caller that
            // does not check it gets a local throwaway.
            bool dummy = false;
            return batch_record_from_down_stream(*reader, context, r, inbox ? inbox : &dummy);
        }
        return record_from_down_stream(*reader, context, mode == Mode::kHistory, r);
    }

    ManualClock clock_{1700000000000LL};
    ScopedClock scoped_{&clock_};
    PbEnvironment env;
    // "me" is the current user, so a message from "me" or with direction 1 decodes as sent. Only
    // ZC:TxtMsg and ZC:VcMsg are registered. Any other name returns false, and the flags then come
    // from the status bits: 16 gives persisted only, and 48 also counts unread.
    DownStreamContext context{"me", [](const std::string& name, int32_t* flags) {
                                  if (name != "ZC:TxtMsg" && name != "ZC:VcMsg") return false;
                                  *flags = 3;  // stored and counted
                                  return true;
                              }};

    // The ASSERT stops every test of the fixture when the schema cannot be registered.
    void SetUp() override { ASSERT_TRUE(env.register_csmsg()); }
};

// A pushed message takes the group id as target, or the sender when it is private. History keeps
// the preset target when there is no group id. In a batch, categories 4, 12 and 6 use the sender
// even with a group id given, while category 2 uses its group id.
TEST_F(DownStreamRecordTest, TargetByCategoryAndSource) {
    struct Case {
        int32_t type;
        const char* group;
        Mode mode;
        const char* target;
    };
    const Case cases[] = {
        {3, "G", Mode::kPushed, "G"},       {1, "", Mode::kPushed, "peer"},    {1, "", Mode::kHistory, "preset"},
        {4, "room", Mode::kPushed, "room"}, {12, "R", Mode::kHistory, "R"},   {3, "", Mode::kHistory, "preset"},
        {2, "D", Mode::kBatch, "D"},        {4, "room", Mode::kBatch, "peer"}, {12, "R", Mode::kBatch, "peer"},
        {6, "", Mode::kBatch, "peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " mode " + std::to_string(int(c.mode)));
        ServerMessage m;
        m.type = c.type;
        m.group_id = c.group;
        MessageRecord r;
        ASSERT_TRUE(decode(m, c.mode, &r));
        EXPECT_EQ(r.target_id, c.target);
        EXPECT_EQ(r.category, c.type);
        // Every case leaves the sender at the ServerMessage default, which decodes as "peer".
        EXPECT_EQ(r.sender_id, "peer");
    }
}

// The send time comes from data_time and the receive time from the pinned clock, here 10 s later.
TEST_F(DownStreamRecordTest, FieldsAndTimes) {
    ServerMessage m;
    m.msg_id = "uid-9";
    m.data_time = 1699999990000LL;
    MessageRecord r;
    ASSERT_TRUE(decode(m, Mode::kPushed, &r));
    EXPECT_EQ(r.object_name, "ZC:TxtMsg");
    EXPECT_EQ(r.content, m.content);
    EXPECT_EQ(r.message_uid, "uid-9");
    EXPECT_EQ(r.send_time, 1699999990000LL);
    EXPECT_EQ(r.receive_time, 1700000000000LL);
    EXPECT_EQ(r.send_status, kSendSent);
    EXPECT_EQ(r.message_id, -1);  // not stored yet
}

TEST_F(DownStreamRecordTest, DirectionReadStateAndFlags) {
    struct Case {
        const char* what;
        ServerMessage m;
        Mode mode;
        uint8_t direction;
        const char* sender;
        int32_t read_status;
        int32_t mentioned;
        int32_t counts_unread;
        uint8_t persisted;
        bool inbox;  // batch only
    };
    // Only category 4 gets a group id ("room"). In the cases, status 2 marks read (read_status 8
    // when pushed) and 64 marks a mention.
    auto msg = [](const char* from, int32_t type, const char* cls, int64_t status, int32_t direction) {
        ServerMessage m;
        m.from = from;
        m.type = type;
        m.classname = cls;
        m.status = status;
        m.direction = direction;
        if (type == 4) m.group_id = "room";
        return m;
    };
    // A pushed chatroom message arrives read (1), but the same message in a batch is unread.
    // Direction 1 and a sender equal to "me" both make it sent from "me", yet only direction 1
    // clears the inbox flag. History ignores the mention bit and never counts unread.
    const Case cases[] = {
        {"received, registered", msg("peer", 1, "ZC:TxtMsg", 0, -1), Mode::kPushed, 1, "peer", 0, 0, 1, 1, true},
        {"read bit", msg("peer", 1, "ZC:TxtMsg", 2, -1), Mode::kPushed, 1, "peer", 8, 0, 1, 1, true},
        {"mention bit", msg("peer", 3, "ZC:TxtMsg", 64, -1), Mode::kPushed, 1, "peer", 0, 1, 1, 1, true},
        {"unregistered: status bits", msg("peer", 1, "X:Cmd", 16, -1), Mode::kPushed, 1, "peer", 0, 0, 0, 1, true},
        {"unregistered counted", msg("peer", 1, "X:Cmd", 48, -1), Mode::kPushed, 1, "peer", 0, 0, 1, 1, true},
        {"chatroom received is read", msg("peer", 4, "ZC:TxtMsg", 0, -1), Mode::kPushed, 1, "peer", 1, 0, 1, 1,
         true},
        {"chatroom in a batch is unread", msg("peer", 4, "ZC:TxtMsg", 0, -1), Mode::kBatch, 1, "peer", 0, 0, 1, 1,
         true},
        {"sent elsewhere", msg("peer", 1, "ZC:TxtMsg", 64, 1), Mode::kBatch, 0, "me", 1, 0, 0, 1, false},
        {"own id is sent but inbox", msg("me", 1, "ZC:TxtMsg", 0, -1), Mode::kBatch, 0, "me", 1, 0, 0, 1, true},
        {"direction 0 is received", msg("peer", 1, "ZC:TxtMsg", 0, 0), Mode::kBatch, 1, "peer", 0, 0, 1, 1, true},
        {"history is read", msg("peer", 1, "ZC:TxtMsg", 64, -1), Mode::kHistory, 1, "peer", 1, 0, 0, 1, true},
        {"history voice is listened", msg("peer", 1, "ZC:VcMsg", 2, -1), Mode::kHistory, 1, "peer", 2, 0, 0, 1,
         true},
        {"history sent", msg("me", 1, "ZC:VcMsg", 0, -1), Mode::kHistory, 0, "me", 2, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageRecord r;
        // Starts as the opposite of the expected value, so the check proves the batch decoder
        // wrote the flag.
        bool inbox = !c.inbox;
        ASSERT_TRUE(decode(c.m, c.mode, &r, &inbox));
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.sender_id, c.sender);
        EXPECT_EQ(r.read_status, c.read_status);
        EXPECT_EQ(r.mentioned, c.mentioned);
        EXPECT_EQ(r.counts_unread, c.counts_unread);
        EXPECT_EQ(r.persisted, c.persisted);
        if (c.mode == Mode::kBatch) {
            EXPECT_EQ(inbox, c.inbox);
        }
    }
}

// A missing object name or sender fails even with the preset target. The group case is decoded by
// hand because decode() would preset a target and hide the missing group id.
TEST_F(DownStreamRecordTest, MessageWithoutSenderTypeOrTargetIsInvalid) {
    ServerMessage no_type;
    no_type.classname = "";
    ServerMessage no_sender;
    no_sender.from = "";
    ServerMessage no_group;  // group message without groupId, nothing preset
    no_group.type = 3;
    for (const ServerMessage& m : {no_type, no_sender}) {
        MessageRecord r;
        EXPECT_FALSE(decode(m, Mode::kPushed, &r));
    }
    MessageRecord r;
    bool inbox = false;
    std::unique_ptr<PbWriter> w = env.new_writer("DownStreamMessage");
    fill_down_stream(*w, no_group);
    std::string body;
    ASSERT_TRUE(w->serialize(&body));
    auto reader = env.new_reader("DownStreamMessage", reinterpret_cast<const uint8_t*>(body.data()), body.size());
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(batch_record_from_down_stream(*reader, context, &r, &inbox));
    EXPECT_EQ(r.send_time, no_group.data_time);  // still readable for the sync time
}

}  // namespace
}  // namespace ZeltCloud
