// Storage entry points of the client: their guards, and each one's main path
// against a real per-user database.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imlib/core/client.h"
#include "imlib/core/client_connection.h"
#include "clock/clock.h"
#include "imlib/storage/im_database.h"
#include "imlib/storage/storage_records.h"
#include "tests/core/client_test_support.h"

namespace ZeltCloud {
namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

// A 65-byte target: every entry point must refuse it at the parameter check, just as it refuses
// null and empty.
const std::string kTooLong(65, 't');

// One storage entry point called with the given target; answers whether the
// call gave the entry point's neutral answer (false, -1, empty).
struct Op {
    // Name the entry point uses in its log lines; both his_msg overloads share one tag, so the log
    // text cannot tell them apart.
    const char* tag;
    // Returns true when the call gave its neutral answer; a captureless lambda, so anything it
    // needs must be static or a literal.
    std::function<bool(const char* target)> refused;
};

// Each entry point is called with target type 1 and otherwise valid arguments, so only the target,
// init state or missing database can cause a refusal.
std::vector<Op> storage_ops() {
    // Static so the captureless conv lambda can hand over a non-null record; conv with a null
    // record refuses anyway, and then the test could not tell that refusal from a guard.
    static ConversationRecord conversation;
    return {
        {"his_msg", [](const char* t) { return ZCloudClient::his_msg(t, 1, "", 0, 10, true).empty(); }},
        {"his_msg", [](const char* t) { return ZCloudClient::his_msg(t, 1, {"ZC:TxtMsg"}, 0, 10, true).empty(); }},
        {"@msg", [](const char* t) { return ZCloudClient::at_msg(t, 1).empty(); }},
        {"save_msg",
         [](const char* t) {
             // save_msg signals failure with -1; a successful save returns the new message id,
             // which the fixture tests below expect to be positive.
             return ZCloudClient::save_msg(t, 1, "ZC:TxtMsg", "me", "{}", false, 0, 30, 0, "", "") == -1;
         }},
        {"conv", [](const char* t) { return !ZCloudClient::conv(t, 1, &conversation); }},
        {"rm_conv", [](const char* t) { return !ZCloudClient::rm_conv(t, 1); }},
        {"clear_unread", [](const char* t) { return !ZCloudClient::clear_unread(t, 1); }},
        {"set_totop", [](const char* t) { return !ZCloudClient::set_totop(t, 1, true); }},
        {"unread", [](const char* t) { return ZCloudClient::unread(t, 1) == -1; }},
        {"msg_draft", [](const char* t) { return ZCloudClient::msg_draft(t, 1).empty(); }},
        {"set_msg_draft", [](const char* t) { return !ZCloudClient::set_msg_draft(t, 1, "draft"); }},
        {"clear_msgs", [](const char* t) { return !ZCloudClient::clear_msgs(t, 1); }},
        {"set_receipt_status", [](const char* t) { return !ZCloudClient::set_receipt_status(t, 1, 1, "x"); }},
        {"update_receipt", [](const char* t) { return !ZCloudClient::update_receipt(t, 1, 5); }},
        {"clear_unread_receipt", [](const char* t) { return !ZCloudClient::clear_unread_receipt(t, 1, 5); }},
        {"search_msg", [](const char* t) { return ZCloudClient::search_msg(t, 1, "k", 0, 10).empty(); }},
        {"setishidden", [](const char* t) { return !ZCloudClient::setishidden(t, 1, 1); }},
    };
}

// For example, line("rm_conv", "db not open") gives "P-reason-C;;;rm_conv;;;db not open", the
// exact text LogCapture::level_of looks for.
std::string line(const char* tag, const char* reason) { return std::string("P-reason-C;;;") + tag + ";;;" + reason; }

TEST(ClientStorageGuardTest, GuardsBeforeAndAfterInit) {
    LogCapture log;
    // Before init only the entry points that need the client say so; the
    // others find no database.
    for (const Op& op : storage_ops()) {
        SCOPED_TRACE(op.tag);
        log.lines.clear();
        EXPECT_TRUE(op.refused("target"));
        // Only save_msg and rm_conv check for a client first and log it at level 1; the rest get
        // past that point and log a missing database at level 2.
        const bool needs_client = std::string(op.tag) == "save_msg" || std::string(op.tag) == "rm_conv";
        if (needs_client) {
            EXPECT_EQ(log.level_of(line(op.tag, "client uninitialized")), 1);
        } else {
            EXPECT_EQ(log.level_of(line(op.tag, "db not open")), 2);
        }
    }
    TempDir dir;
    // init without check_user opens no per-user database, so after the target check passes, each
    // call still stops at "db not open".
    ASSERT_NE(ZCloudClient::init("key", "app", "dev", dir.path().c_str()), nullptr);
    for (const Op& op : storage_ops()) {
        SCOPED_TRACE(op.tag);
        // Null, empty and 65 bytes must each give exactly one level-1 line; the size check shows
        // the target guard returns before the database check could log a second line.
        for (const char* bad : {static_cast<const char*>(nullptr), "", kTooLong.c_str()}) {
            log.lines.clear();
            EXPECT_TRUE(op.refused(bad));
            EXPECT_EQ(log.level_of(line(op.tag, "parameter invalid")), 1);
            EXPECT_EQ(log.lines.size(), 1u);
        }
        log.lines.clear();
        EXPECT_TRUE(op.refused("target"));
        EXPECT_EQ(log.level_of(line(op.tag, "db not open")), 2);
    }
}

// Each test gets a fresh temporary folder, and check_user("me") opens the per-user database in it,
// so the ops run against real, empty tables.
class ClientStorageOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = ZCloudClient::init("key", "app", "dev", dir_.path().c_str());
        ASSERT_NE(client_, nullptr);
        ASSERT_TRUE(client_->check_user("me"));
    }
    // A received message is sent by its target and a sent one by "me"; conversation type 1
    // throughout; returns the message id or -1.
    int32_t save(const char* target, bool received, int32_t read_status, int32_t send_status, int64_t time,
                 const char* search_text = "", const char* object_name = "ZC:TxtMsg") {
        return ZCloudClient::save_msg(target, 1, object_name, received ? target : "me", "{\"content\":\"x\"}",
                                      received, read_status, send_status, time, search_text, "");
    }
    int32_t tmp_rows() { return ImDatabase::instance().read_integer("SELECT COUNT(*) FROM ZCT_MESSAGE_TMP"); }
    // A missing id fails the test through the EXPECT but still returns a default record, so
    // callers keep running.
    MessageRecord stored(int32_t id) {
        MessageRecord record;
        EXPECT_TRUE(ImDatabase::instance().messages().get_message(id, &record));
        return record;
    }

    TempDir dir_;
    ZCloudClient* client_ = nullptr;
};

// Bounds probed: an object name of 257 bytes and a sender of 65 bytes are refused, as are null or
// empty names and a null sender, search text or uid.
TEST_F(ClientStorageOpsTest, SaveMsgParameterChecks) {
    LogCapture log;
    const std::string name_257(257, 'n');
    const std::string sender_65(65, 's');
    struct Case {
        const char* what;
        const char* object_name;
        const char* sender;
        const char* search_text;
        const char* uid;
    };
    const Case cases[] = {
        {"null object name", nullptr, "me", "", ""},
        {"empty object name", "", "me", "", ""},
        {"object name of 257 bytes", name_257.c_str(), "me", "", ""},
        {"null sender", "ZC:TxtMsg", nullptr, "", ""},
        {"sender of 65 bytes", "ZC:TxtMsg", sender_65.c_str(), "", ""},
        {"null search text", "ZC:TxtMsg", "me", nullptr, ""},
        {"null uid", "ZC:TxtMsg", "me", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.lines.clear();
        EXPECT_EQ(ZCloudClient::save_msg("peer", 1, c.object_name, c.sender, "{}", false, 0, 30, 0, c.search_text,
                                         c.uid),
                  -1);
        EXPECT_TRUE(log.has("P-reason-C;;;save_msg;;;parameter invalid"));
    }
    // No refused case may leave a row behind in ZCT_MESSAGE.
    EXPECT_EQ(ImDatabase::instance().read_integer("SELECT COUNT(*) FROM ZCT_MESSAGE"), 0);
}

TEST_F(ClientStorageOpsTest, SaveMsgSendingStatusFollowsTheConnection) {
    // Static: the client's threads keep running after the test body.
    static ManualClock manual(1700000000000LL);
    // The clock stays the process clock only while scoped lives; save_msg reads it when the given
    // time is 0.
    ScopedClock scoped(&manual);
    // Disconnected: a message to send can never be confirmed, so it is failed.
    const int32_t offline = save("peer", false, 0, 10, 0);
    ASSERT_GT(offline, 0);
    EXPECT_EQ(stored(offline).send_status, 20);
    EXPECT_EQ(tmp_rows(), 0);
    // Other statuses are kept.
    EXPECT_EQ(stored(save("peer", false, 0, 30, 0)).send_status, 30);

    // Flipping only the connection flag is enough to switch save_msg to the connected path.
    client_->connection().set_connected(true);
    const int32_t online = save("peer", false, 0, 10, 0);
    ASSERT_GT(online, 0);
    const MessageRecord record = stored(online);
    EXPECT_EQ(record.send_status, 10);
    // Direction 0 marks a sent message, because received was false.
    EXPECT_EQ(record.direction, 0);
    EXPECT_EQ(record.sender_id, "me");
    // The time argument was 0, so send_time is the manual clock's 1700000000000.
    EXPECT_EQ(record.send_time, 1700000000000LL);  // filled in from the clock
    const int64_t cuid = ImDatabase::instance().messages().cuid_of(online);
    EXPECT_GT(cuid, 0);
    EXPECT_EQ(tmp_rows(), 1);
    // The temporary row refers to the saved message by its id.
    EXPECT_EQ(ImDatabase::instance().read_integer("SELECT msgid FROM ZCT_MESSAGE_TMP"), online);
    // Each saved message gets its own sequence number.
    EXPECT_GT(ImDatabase::instance().messages().cuid_of(save("peer", false, 0, 10, 0)), cuid);
}

TEST_F(ClientStorageOpsTest, MessageQueries) {
    // Three messages at times 1000, 2000 and 3000; only the second is an image, and only the third
    // was sent rather than received.
    const int32_t first = save("peer", true, 0, 30, 1000, "hello world");
    const int32_t second = save("peer", true, 0, 30, 2000, "bye 100%", "ZC:ImgMsg");
    const int32_t third = save("peer", false, 0, 30, 3000, "hello again");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_GT(third, 0);

    auto ids = [](const std::vector<MessageRecord>& records) {
        std::vector<int32_t> out;
        for (const MessageRecord& r : records) out.push_back(r.message_id);
        return out;
    };
    // An empty object name matches every type; with true the results come newest first: third,
    // second, first.
    EXPECT_EQ(ids(ZCloudClient::his_msg("peer", 1, "", 0, 10, true)), (std::vector<int32_t>{third, second, first}));
    EXPECT_EQ(ids(ZCloudClient::his_msg("peer", 1, "ZC:ImgMsg", 0, 10, true)), (std::vector<int32_t>{second}));
    // With false and base time 1000, the results are the messages strictly after 1000, oldest
    // first: second then third.
    EXPECT_EQ(ids(ZCloudClient::his_msg("peer", 1, "", 1000, 10, false)), (std::vector<int32_t>{second, third}));
    // The name list keeps only text messages and the count of 1 keeps the newest one, so the third
    // message, not the second image message.
    EXPECT_EQ(ids(ZCloudClient::his_msg("peer", 1, {"ZC:TxtMsg"}, 0, 1, true)), (std::vector<int32_t>{third}));
    // An empty name list and a null name both give nothing rather than every message.
    EXPECT_TRUE(ZCloudClient::his_msg("peer", 1, std::vector<std::string>{}, 0, 10, true).empty());
    EXPECT_TRUE(ZCloudClient::his_msg("peer", 1, nullptr, 0, 10, true).empty());

    // Time 0 puts no bound on the search: "hello" matches the first and third search texts, newest
    // first; a count of 0 still returns both.
    EXPECT_EQ(ids(ZCloudClient::search_msg("peer", 1, "hello", 0, 0)), (std::vector<int32_t>{third, first}));
    // Time 3000 keeps only messages before 3000, which drops the third message.
    EXPECT_EQ(ids(ZCloudClient::search_msg("peer", 1, "hello", 3000, 0)), (std::vector<int32_t>{first}));
    EXPECT_EQ(ids(ZCloudClient::search_msg("peer", 1, "100%", 0, 0)), (std::vector<int32_t>{second}));
    EXPECT_TRUE(ZCloudClient::search_msg("peer", 1, nullptr, 0, 0).empty());
    // A negative time or a negative count is refused with an empty result.
    EXPECT_TRUE(ZCloudClient::search_msg("peer", 1, "hello", -1, 0).empty());
    EXPECT_TRUE(ZCloudClient::search_msg("peer", 1, "hello", 0, -1).empty());
    EXPECT_TRUE(ZCloudClient::at_msg("peer", 1).empty());

    // set_content replaces both the content and the object name; a null name, as at 204, keeps the
    // stored name.
    EXPECT_TRUE(ZCloudClient::set_content(first, "{\"new\":1}", "ZC:RcNtf"));
    EXPECT_EQ(stored(first).content, "{\"new\":1}");
    EXPECT_EQ(stored(first).object_name, "ZC:RcNtf");
    EXPECT_TRUE(ZCloudClient::set_content(second, "{}", nullptr));
    EXPECT_EQ(stored(second).object_name, "ZC:ImgMsg");
    const std::string name_257(257, 'n');
    // Ids 0 and -1, a null content and a 257-byte name are each refused.
    for (int32_t id : {0, -1}) EXPECT_FALSE(ZCloudClient::set_content(id, "{}", ""));
    EXPECT_FALSE(ZCloudClient::set_content(first, nullptr, ""));
    EXPECT_FALSE(ZCloudClient::set_content(first, "{}", name_257.c_str()));

    // Read receipts: the sent message up to 3000 becomes read by the peer.
    EXPECT_TRUE(ZCloudClient::update_receipt("peer", 1, 3000));
    EXPECT_EQ(stored(third).send_status, 50);

    // clear_msgs empties the conversation's history, so the same query that returned three
    // messages now returns none.
    EXPECT_TRUE(ZCloudClient::clear_msgs("peer", 1));
    EXPECT_TRUE(ZCloudClient::his_msg("peer", 1, "", 0, 10, true).empty());
}

TEST_F(ClientStorageOpsTest, ConversationOperations) {
    // Two received, unread messages create the conversation with an unread count of 2.
    ASSERT_GT(save("peer", true, 0, 30, 1000), 0);
    ASSERT_GT(save("peer", true, 0, 30, 2000), 0);
    ConversationRecord conversation;
    ASSERT_TRUE(ZCloudClient::conv("peer", 1, &conversation));
    EXPECT_EQ(conversation.unread_count, 2);
    // A null record or an unknown target makes conv answer false.
    EXPECT_FALSE(ZCloudClient::conv("peer", 1, nullptr));
    EXPECT_FALSE(ZCloudClient::conv("nobody", 1, &conversation));
    EXPECT_EQ(ZCloudClient::unread("peer", 1), 2);

    // Read on another device up to 1000: one message left unread.
    EXPECT_TRUE(ZCloudClient::clear_unread_receipt("peer", 1, 1000));
    EXPECT_EQ(ZCloudClient::unread("peer", 1), 1);
    EXPECT_TRUE(ZCloudClient::clear_unread("peer", 1));
    EXPECT_EQ(ZCloudClient::unread("peer", 1), 0);

    EXPECT_TRUE(ZCloudClient::set_totop("peer", 1, true));
    EXPECT_TRUE(ZCloudClient::setishidden("peer", 1, 1));
    EXPECT_TRUE(ZCloudClient::set_msg_draft("peer", 1, "unsent words"));
    EXPECT_FALSE(ZCloudClient::set_msg_draft("peer", 1, nullptr));
    EXPECT_EQ(ZCloudClient::msg_draft("peer", 1), "unsent words");
    ASSERT_TRUE(ZCloudClient::conv("peer", 1, &conversation));
    EXPECT_EQ(conversation.is_top, 1);
    EXPECT_EQ(conversation.hidden, 1);
    EXPECT_EQ(conversation.draft, "unsent words");

    // The receipt status is only stored while connected.
    EXPECT_FALSE(ZCloudClient::set_receipt_status("peer", 1, 7, "data"));
    EXPECT_EQ(ImDatabase::instance().read_integer("SELECT extra_column2 FROM ZCT_CONVERSATION"), 0);
    client_->connection().set_connected(true);
    EXPECT_TRUE(ZCloudClient::set_receipt_status("peer", 1, 7, "data"));
    EXPECT_EQ(ImDatabase::instance().read_integer("SELECT extra_column2 FROM ZCT_CONVERSATION"), 7);

    // rm_conv deletes the conversation row only; the two messages are still listed afterwards.
    EXPECT_TRUE(ZCloudClient::rm_conv("peer", 1));
    EXPECT_FALSE(ZCloudClient::conv("peer", 1, &conversation));
    EXPECT_EQ(ZCloudClient::his_msg("peer", 1, "", 0, 10, true).size(), 2u);  // messages stay
}

}  // namespace
}  // namespace ZeltCloud
