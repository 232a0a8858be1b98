// Conversation store: latest message and counters as messages are saved,
// read, deleted and removed; totals, lists, drafts and settings.
#include "tests/storage/storage_fixture.h"

namespace ZeltCloud {
namespace {

using ConversationStoreTest = StorageTest;

// Builds a FROM/WHERE suffix for a category-1 conversation. The target is pasted between quotes as
// is, so this is only used with the plain names of these tests.
std::string conv(const std::string& target) {
    return " FROM ZCT_CONVERSATION WHERE category_id=1 AND target_id='" + target + "'";
}

// Each case uses its own target, so rows from one case do not affect another. Base message at t:
// unread 1. A newer message becomes latest. An older history message changes nothing and is not
// counted. An older ZC:RcNtf moves last_time back but is not latest. An older local message
// becomes latest without moving last_time. An older received message becomes latest and moves
// last_time to t-50.
TEST_F(ConversationStoreTest, NewMessageUpdatesLatestAndCounters) {
    struct Case {
        const char* name;
        int64_t offset;  // send time relative to the conversation's last time
        const char* object_name;
        bool from_history;
        bool local;
        bool becomes_latest;
        int64_t last_time_offset;
        int32_t unread;
    };
    const Case cases[] = {
        {"newer", 100, "ZC:TxtMsg", false, false, true, 100, 2},
        {"older from history", -50, "ZC:TxtMsg", true, false, false, 0, 1},
        {"older receipt", -50, "ZC:RcNtf", false, false, false, -50, 2},
        {"older local", -50, "ZC:TxtMsg", false, true, true, 0, 2},
        {"older received", -50, "ZC:TxtMsg", false, false, true, -50, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = c.name;
        // Offsets of -50 keep every send time after kNow.
        const int64_t t = kNow + 1000;
        const int32_t first = save(received(target, t));
        ASSERT_EQ(scalar("SELECT latest_msgid" + conv(target)), first);
        ASSERT_EQ(scalar("SELECT unread_count" + conv(target)), 1);

        MessageRecord m = received(target, t + c.offset);
        m.object_name = c.object_name;
        const int32_t id = save(m, c.from_history, c.local);
        ASSERT_GT(id, 0);
        EXPECT_EQ(scalar("SELECT latest_msgid" + conv(target)), c.becomes_latest ? id : first);
        EXPECT_EQ(scalar("SELECT last_time" + conv(target)), t + c.last_time_offset);
        EXPECT_EQ(scalar("SELECT unread_count" + conv(target)), c.unread);
    }
}

TEST_F(ConversationStoreTest, CountersFollowReadStatusAndDeletion) {
    // Our own local sent message never counts as unread, so the three received ones give 3.
    const int32_t own = save(sent("peer", kNow + 1, 0), false, true);
    const int32_t m1 = save(received("peer", kNow + 1));
    MessageRecord mentioning = received("peer", kNow + 2);
    mentioning.mentioned = 1;
    const int32_t m2 = save(mentioning);
    const int32_t m3 = save(received("peer", kNow + 3));
    ASSERT_EQ(scalar("SELECT latest_msgid" + conv("peer")), m3);
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 3);
    EXPECT_EQ(scalar("SELECT mention_count" + conv("peer")), 1);

    EXPECT_TRUE(db().messages().set_read_status(m2, kReadRead));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 2);
    EXPECT_EQ(scalar("SELECT mention_count" + conv("peer")), 0);
    EXPECT_TRUE(db().messages().set_read_status(m2, kReadUnread));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 3);
    // An unknown id reports failure.
    EXPECT_FALSE(db().messages().set_read_status(9999, kReadRead));

    // Deleting the latest message and another unread one.
    EXPECT_TRUE(db().messages().delete_messages({m3, m1, -1}));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 1);
    EXPECT_EQ(scalar("SELECT latest_msgid" + conv("peer")), m2);  // newest remaining
    EXPECT_TRUE(db().messages().delete_messages({m2, own}));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 0);
    EXPECT_EQ(scalar("SELECT latest_msgid" + conv("peer")), -1);
    // A list with no positive id changes nothing and reports false.
    EXPECT_FALSE(db().messages().delete_messages({0, -5}));
}

TEST_F(ConversationStoreTest, ReadingUpToATimeRecountsAndClearingZeroes) {
    std::vector<int32_t> ids;
    for (int i = 1; i <= 3; ++i) {
        MessageRecord m = received("peer", kNow + i);
        m.mentioned = i == 3;
        ids.push_back(save(m));
    }
    // Reading up to kNow+2 leaves the third message unread, and its mention still counts.
    EXPECT_TRUE(db().messages().mark_received_read_until("peer", 1, kNow + 2));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 1);
    EXPECT_EQ(scalar("SELECT mention_count" + conv("peer")), 1);
    EXPECT_EQ(db().conversations().get_read_time("peer", 1), kNow + 2);
    EXPECT_EQ(scalar("SELECT read_status FROM ZCT_MESSAGE WHERE id=" + std::to_string(ids[0])), kReadRead);

    // Clearing sets the read time to the newest message, kNow+3, and updates the message rows as
    // well as the counters.
    EXPECT_TRUE(db().conversations().clear_unread("peer", 1));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 0);
    EXPECT_EQ(scalar("SELECT mention_count" + conv("peer")), 0);
    EXPECT_EQ(db().conversations().get_read_time("peer", 1), kNow + 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE extra_column1=0 OR extra_column3=1"), 0);

    save(received("peer", kNow + 4));
    // Recounting from 0 finds the one new unread message.
    EXPECT_TRUE(db().conversations().recount_after_read("peer", 1, 0));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 1);
    // The amount is subtracted: 1 - (-1) = 2, then 2 - 2 = 0.
    EXPECT_TRUE(db().conversations().add_to_counters("peer", 1, -1, 0));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 2);
    EXPECT_TRUE(db().conversations().add_to_counters("peer", 1, 2, 0));
    EXPECT_EQ(db().conversations().unread_count("peer", 1), 0);
}

// Before removal the flagged and listened messages count as unread too. Removing the conversation
// keeps all three message rows. The plain unread message ends with status 1, and the other two
// keep their own status.
TEST_F(ConversationStoreTest, RemoveKeepsMessagesMarkedRead) {
    save(received("peer", kNow + 1));
    MessageRecord flagged = received("peer", kNow + 2);
    flagged.read_status = kReadFlagged;
    save(flagged);
    MessageRecord listened = received("peer", kNow + 3);
    listened.read_status = kReadListened;
    save(listened);
    ASSERT_EQ(db().conversations().total_unread({1}, true), 3);

    EXPECT_TRUE(db().conversations().remove_conversation("peer", 1));
    EXPECT_FALSE(db().conversations().conversation_exists("peer", 1));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE extra_column1=0"), 0);
    EXPECT_EQ(text("SELECT group_concat(read_status) FROM (SELECT read_status FROM ZCT_MESSAGE ORDER BY id)"),
              "1,8,2");
    EXPECT_EQ(db().conversations().total_unread({1}, true), 0);
}

TEST_F(ConversationStoreTest, DraftsAndPinningCreateRowsOnlyWhenNeeded) {
    // Clearing a draft or unpinning a conversation that does not exist creates no row and reports
    // false.
    EXPECT_FALSE(db().conversations().set_draft("a", 1, ""));
    EXPECT_FALSE(db().conversations().conversation_exists("a", 1));
    EXPECT_FALSE(db().conversations().set_top("a", 1, false));
    EXPECT_FALSE(db().conversations().conversation_exists("a", 1));

    // Setting a draft creates a row with no latest message (-1), stamped with the current time as
    // top_time and last_time.
    EXPECT_TRUE(db().conversations().set_draft("a", 1, "typing"));
    EXPECT_EQ(db().conversations().get_draft("a", 1), "typing");
    EXPECT_EQ(scalar("SELECT latest_msgid" + conv("a")), -1);
    EXPECT_EQ(scalar("SELECT top_time" + conv("a")), kNow);
    EXPECT_EQ(scalar("SELECT last_time" + conv("a")), kNow);
    clock_.advance(10);
    EXPECT_TRUE(db().conversations().set_draft("a", 1, ""));
    EXPECT_EQ(db().conversations().get_draft("a", 1), "");
    // Clearing the draft ten milliseconds later does not move top_time.
    EXPECT_EQ(scalar("SELECT top_time" + conv("a")), kNow);

    EXPECT_TRUE(db().conversations().set_top("b", 1, true));
    EXPECT_EQ(scalar("SELECT is_top" + conv("b")), 1);
    EXPECT_EQ(scalar("SELECT latest_msgid" + conv("b")), -1);
    // Pinning creates the row at the current clock, now kNow+10.
    EXPECT_EQ(scalar("SELECT last_time" + conv("b")), kNow + 10);
    EXPECT_TRUE(db().conversations().set_top("b", 1, false));
    EXPECT_EQ(scalar("SELECT is_top" + conv("b")), 0);
}

// Unread totals: a 2, o'neil 1, g 1 (blocked with status 100). With true the blocked group counts
// (4); with false it is skipped (3).
TEST_F(ConversationStoreTest, TotalsSkipBlockedAndBindTargets) {
    save(received("a", kNow));
    save(received("a", kNow + 1));
    save(received("o'neil", kNow));
    save(received("g", kNow, "", kCategoryGroup));
    EXPECT_TRUE(db().conversations().set_block_status("g", kCategoryGroup, 100));
    EXPECT_EQ(db().conversations().total_unread({1, 3}, true), 4);
    EXPECT_EQ(db().conversations().total_unread({1, 3}, false), 3);
    EXPECT_EQ(db().conversations().total_unread({2}, true), 0);
    EXPECT_EQ(db().conversations().unread_count("a", 1), 2);
    EXPECT_EQ(db().conversations().unread_count("zz", 1), 0);

    using List = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(db().conversations().unread_of(List{{"o'neil", 1}}), 1);
    EXPECT_EQ(db().conversations().unread_of(List{{"a", 1}, {"o'neil", 1}, {"g", 3}}), 4);
    // Only the (target, category) pair that exists counts: "a" with category 1 gives 2, and 100 or
    // 0 add nothing.
    EXPECT_EQ(db().conversations().unread_of(List{{"a", 1}, {"a", 100}, {"a", 0}}), 2);
    // The target is bound as a value, so this text matches no row.
    EXPECT_EQ(db().conversations().unread_of(List{{"x' OR '1'='1", 1}}), 0);
    EXPECT_EQ(db().conversations().unread_of(List{}), 0);
}

// b's draft at kNow+100 is later than its message at kNow+20, so its display time is the draft
// time. Every other conversation shows its latest message's send time.
TEST_F(ConversationStoreTest, ListsPutPinnedFirstWithLatestMessagesAttached) {
    const int32_t a = save(received("a", kNow + 10));
    const int32_t b = save(received("b", kNow + 20));
    const int32_t c = save(received("c", kNow + 30));
    save(received("g", kNow + 40, "", kCategoryGroup));
    db().conversations().set_top("a", 1, true);
    clock_.set_wall_ms(kNow + 100);
    db().conversations().set_draft("b", 1, "draft");  // top time later than its latest message

    std::vector<ConversationRecord> all = db().conversations().list_conversations({1});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].target_id, "a");
    for (const ConversationRecord& r : all) {
        ASSERT_TRUE(r.has_latest) << r.target_id;
        EXPECT_EQ(r.latest_message.message_id, r.latest_message_id);
        EXPECT_EQ(r.latest_message.target_id, r.target_id);
        const int64_t expected_display = r.target_id == "b" ? kNow + 100 : r.latest_message.send_time;
        EXPECT_EQ(r.display_time, expected_display) << r.target_id;
    }
    // An empty category list returns the conversations of every category.
    EXPECT_EQ(db().conversations().list_conversations({}).size(), 4u);

    auto ids = [](const std::vector<ConversationRecord>& list) {
        std::vector<std::string> out;
        for (const auto& r : list) out.push_back(r.target_id);
        return out;
    };
    using Names = std::vector<std::string>;
    // The first page puts pinned a first, then g (kNow+40) and c (kNow+30), newest first, cut at
    // three.
    EXPECT_EQ(ids(db().conversations().list_conversations_page({1, 3}, 0, 3, false)), (Names{"a", "g", "c"}));
    EXPECT_EQ(ids(db().conversations().list_conversations_page({1}, kNow + 30, 10, false)), (Names{"b"}));
    EXPECT_EQ(ids(db().conversations().list_conversations_page({1}, kNow + 20, 10, true)), (Names{"a", "c", "b"}));
    EXPECT_EQ(ids(db().conversations().list_conversations_page({1}, kNow + 5, 10, true)), (Names{"c", "b"}));

    ConversationRecord r;
    // The record comes with its latest message and unread count; an unknown target reports false.
    ASSERT_TRUE(db().conversations().get_conversation("c", 1, &r));
    EXPECT_EQ(r.latest_message_id, c);
    EXPECT_EQ(r.latest_message.message_id, c);
    EXPECT_EQ(r.unread_count, 1);
    EXPECT_FALSE(db().conversations().get_conversation("zz", 1, &r));
    (void)a;
    (void)b;
}

// The receipt status is stored in extra_column2 and its data in extra_column4; an unknown
// conversation has read time 0.
TEST_F(ConversationStoreTest, SingleColumnSettings) {
    save(received("a", kNow));
    EXPECT_TRUE(db().conversations().set_hidden("a", 1, 1));
    EXPECT_TRUE(db().conversations().set_receipt_status("a", 1, 2, "data"));
    EXPECT_TRUE(db().conversations().set_receipt_time("a", 1, kNow + 9));
    EXPECT_TRUE(db().conversations().set_read_time("a", 1, kNow + 8));
    ConversationRecord r;
    ASSERT_TRUE(db().conversations().get_conversation("a", 1, &r));
    EXPECT_EQ(r.hidden, 1);
    EXPECT_EQ(scalar("SELECT extra_column2" + conv("a")), 2);
    EXPECT_EQ(text("SELECT extra_column4" + conv("a")), "data");
    EXPECT_EQ(db().conversations().get_receipt_time("a", 1), kNow + 9);
    EXPECT_EQ(db().conversations().get_read_time("a", 1), kNow + 8);
    EXPECT_EQ(db().conversations().get_read_time("zz", 1), 0);
}

// Each of a and b holds two "hello" messages. The second one has an object name containing a
// quote. b's conversation is removed, but its messages stay. The search logs b as not found and
// returns only a (2 matches) and g (1 match). Categories 0 and 100 match nothing.
TEST_F(ConversationStoreTest, SearchAcrossConversationsSkipsUnknownOnes) {
    for (const char* t : {"a", "b"}) {
        for (int i = 0; i < 2; ++i) {
            MessageRecord m = received(t, kNow + i);
            m.search_text = std::string("hello ") + t;
            if (i == 1) m.object_name = "ZC:It's";
            save(m);
        }
    }
    MessageRecord g = received("g", kNow, "", kCategoryGroup);
    g.search_text = "hello g";
    save(g);
    db().conversations().remove_conversation("b", 1);

    auto hits = db().messages().search_conversations({1, 3, 0, 100}, {}, "hello");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_TRUE(log_.contains("P-reason-C;;;search_conversation;;;not found:b,1"));
    for (const ConversationMatch& h : hits) {
        EXPECT_EQ(h.conversation.target_id, h.message.target_id);
        EXPECT_EQ(h.match_count, h.message.target_id == "a" ? 2 : 1);
        EXPECT_GT(h.message.message_id, 0);
    }
    // Filtering by object name keeps a's quoted-name message only; the empty name matches none of
    // the saved messages.
    hits = db().messages().search_conversations({1}, {"ZC:It's", ""}, "hello");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].match_count, 1);
    EXPECT_EQ(hits[0].message.object_name, "ZC:It's");
}

// Clearing categories 1 and 3 deletes their conversations and messages and leaves only d's.
TEST_F(ConversationStoreTest, ClearingCategoriesAndRecomputing) {
    save(received("a", kNow));
    save(received("g", kNow, "", kCategoryGroup));
    save(received("d", kNow, "", kCategoryDiscussion));
    EXPECT_TRUE(db().conversations().clear_categories({1, 3}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_CONVERSATION"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 1);

    // The counters are overwritten with wrong values, and a block entry is added for d, so
    // recompute_all must rebuild them from the message table.
    ASSERT_EQ(db().run("UPDATE ZCT_CONVERSATION SET unread_count=9,mention_count=9,latest_msgid=99"), SQLITE_DONE);
    ASSERT_EQ(db().run("INSERT INTO ZCT_GROUP(group_id,category_id,block_push) VALUES('d',2,100)"), SQLITE_DONE);
    db().conversations().recompute_all();
    EXPECT_EQ(db().conversations().unread_count("d", 2), 1);
    EXPECT_EQ(scalar("SELECT mention_count FROM ZCT_CONVERSATION"), 0);
    EXPECT_EQ(scalar("SELECT latest_msgid FROM ZCT_CONVERSATION"), scalar("SELECT id FROM ZCT_MESSAGE"));
    // The block status is taken from the ZCT_GROUP row inserted above.
    EXPECT_EQ(scalar("SELECT block_status FROM ZCT_CONVERSATION"), 100);
}

}  // namespace
}  // namespace ZeltCloud
