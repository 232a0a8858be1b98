// Message store: duplicates, own copies, times on save, send results, search
// escaping, history, lookups, batch operations and client sequence numbers.
#include <algorithm>

#include "imlib/storage/like_pattern.h"
#include "tests/storage/storage_fixture.h"

namespace ZeltCloud {
namespace {

using MessageStoreTest = StorageTest;

std::string row(int32_t id) { return " FROM ZCT_MESSAGE WHERE id=" + std::to_string(id); }

// A second save with an already stored uid returns -1, logs the uid after the "message exists:"
// marker and adds no row; uid_exists answers from the stored rows only.
TEST_F(MessageStoreTest, DuplicateUidIsRejected) {
    const int32_t id = save(received("peer", kNow, "U1"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(save(received("peer", kNow + 5, "U1")), -1);
    EXPECT_TRUE(log_.contains("P-reason-C;;;save_msg;;;message exists:U1"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 1);
    EXPECT_TRUE(db().messages().uid_exists("U1"));
    EXPECT_FALSE(db().messages().uid_exists("U2"));
}

// A failed local send followed by the server's copy that echoes the row's stored send time. The
// echo updates the existing row instead of adding one: it takes the uid, the sent status and the
// server's send time (kNow + 40 replaces kNow).
TEST_F(MessageStoreTest, EchoOfOwnMessageConfirmsTheStoredCopy) {
    // The send failed (its acknowledgement was lost); the server still has it.
    MessageRecord mine = sent("peer", kNow, 777);
    mine.send_status = kSendFailed;
    const int32_t own = save(mine, false, true);
    ASSERT_GT(own, 0);
    EXPECT_EQ(text("SELECT sender_id" + row(own)), "me");

    // The server's copy echoes the send time the row was stored with.
    MessageRecord echo = sent("peer", kNow + 40, kNow);
    echo.message_uid = "U9";
    echo.send_status = kSendSent;
    EXPECT_EQ(save(echo), own);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 1);
    EXPECT_EQ(scalar("SELECT send_status" + row(own)), kSendSent);
    EXPECT_EQ(text("SELECT extra_column5" + row(own)), "U9");
    EXPECT_EQ(scalar("SELECT send_time" + row(own)), kNow + 40);

    // The same copy again is caught by its uid.
    EXPECT_EQ(save(echo), -1);
    EXPECT_TRUE(log_.contains("P-reason-C;;;save_msg;;;message exists:U9"));
    // A confirmed row answers no further copy: another server message
    // echoing the same time (a resend) is a message of its own.
    echo.message_uid = "U10";
    // The confirmed row no longer matches the echoed time, so "U10" becomes a new row with a
    // higher id.
    const int32_t resent = save(echo);
    EXPECT_GT(resent, own);
    // From history or saved locally, the echoed number is not consulted.
    MessageRecord waiting = sent("peer", kNow + 50);
    // The history copy echoes kNow + 50, the unconfirmed row's send time, yet it is stored as a
    // new row and the waiting row keeps an empty uid.
    const int32_t unconfirmed = save(waiting, false, true);
    MessageRecord history = sent("peer", kNow + 60, kNow + 50);
    history.message_uid = "U11";
    EXPECT_GT(save(history, true, false), unconfirmed);
    EXPECT_EQ(text("SELECT IFNULL(extra_column5,'')" + row(unconfirmed)), "");
}

// When a received message has no send time, the stored send and receive times are the clock minus
// delta. For example, delta 1000 stores kNow - 1000. If that result is implausibly early (100 ms
// in the fourth case), the clock itself is used. A result of 157680000000 ms is still accepted.
TEST_F(MessageStoreTest, MissingTimesAreFilledFromServerOrLocalTime) {
    struct Case {
        int64_t delta;     // local minus server time
        int64_t expected;  // stored send and receive time
    };
    const Case cases[] = {
        {0, kNow},
        {1000, kNow - 1000},
        {-500, kNow + 500},
        {kNow - 100, kNow},  // server time would be 100 ms after 1970: local time is used
        {kNow - 157680000000LL, kNow - (kNow - 157680000000LL)},
    };
    // Each case saves a fresh row, so earlier cases cannot affect later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        MessageRecord m = received("peer", 0);
        const int32_t id = db().messages().save_message(m, c.delta, false, false);
        ASSERT_GT(id, 0);
        EXPECT_EQ(scalar("SELECT send_time" + row(id)), c.expected);
        EXPECT_EQ(scalar("SELECT receive_time" + row(id)), c.expected);
    }
}

// Saved rows are normalized by direction and category. A sent row always gets sender "me",
// whatever sender_id it came with. Sent rows and chatroom rows are stored as counted read
// (extra_column1 = 1) with read status read. A received private row starts unread unless it
// already carries a flag, which is kept.
TEST_F(MessageStoreTest, SaveAppliesDirectionAndChatroomRules) {
    struct Case {
        MessageRecord message;
        const char* sender;
        int32_t counted_read;  // extra_column1
        int32_t read_status;
    };
    MessageRecord other_sender = sent("peer", kNow, 0);
    other_sender.sender_id = "someone";
    MessageRecord chatroom = received("room", kNow, "", kCategoryChatroom);
    MessageRecord flagged = received("peer", kNow);
    flagged.read_status = kReadFlagged;
    const Case cases[] = {
        {received("peer", kNow), "peer", 0, kReadUnread},
        {other_sender, "me", 1, kReadRead},
        {chatroom, "room", 1, kReadRead},
        {flagged, "peer", 0, kReadFlagged},
    };
    for (const Case& c : cases) {
        const int32_t id = save(c.message, false, true);
        ASSERT_GT(id, 0);
        EXPECT_EQ(text("SELECT sender_id" + row(id)), c.sender) << id;
        EXPECT_EQ(scalar("SELECT extra_column1" + row(id)), c.counted_read) << id;
        EXPECT_EQ(scalar("SELECT read_status" + row(id)), c.read_status) << id;
    }
}

// A send time of 0 or below means the send failed: the row keeps its original kNow time and the
// conversation's latest message is not moved. A positive time marks the row sent and makes it the
// latest, here even over the received message at kNow + 50, because kNow + 99 is later. Either way
// the uid is stored and the row's entry in ZCT_MESSAGE_TMP is removed.
TEST_F(MessageStoreTest, SendResultRecordsOutcomeAndLeavesTmpTable) {
    struct Case {
        int64_t send_time;
        int32_t status;
    };
    for (const Case& c : {Case{0, kSendFailed}, Case{-1, kSendFailed}, Case{kNow + 99, kSendSent}}) {
        SCOPED_TRACE(c.send_time);
        const int32_t id = save(sent("peer", kNow, 0), false, true);
        db().messages().mark_sending(id);
        ASSERT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE_TMP WHERE msgid=" + std::to_string(id)), 1);
        // Saved after mark_sending, so the conversation's latest message is this received row
        // until send_result runs.
        save(received("peer", kNow + 50));  // newer latest message
        db().messages().send_result(id, c.send_time, "UID" + std::to_string(id), "ZC:TxtMsg");
        EXPECT_EQ(scalar("SELECT send_status" + row(id)), c.status);
        EXPECT_EQ(text("SELECT extra_column5" + row(id)), "UID" + std::to_string(id));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE_TMP"), 0);
        if (c.send_time > 0) {
            EXPECT_EQ(scalar("SELECT send_time" + row(id)), c.send_time);
            EXPECT_EQ(scalar("SELECT latest_msgid FROM ZCT_CONVERSATION"), id);
            EXPECT_EQ(scalar("SELECT last_time FROM ZCT_CONVERSATION"), c.send_time);
        } else {
            EXPECT_EQ(scalar("SELECT send_time" + row(id)), kNow);
            EXPECT_NE(scalar("SELECT latest_msgid FROM ZCT_CONVERSATION"), id);
        }
    }
}

// Quotes are doubled. An ESCAPE '/' clause is added only when the keyword contains % or _. In that
// case '/' is escaped as well, so "a/_" becomes a///_, while "a/b" stays unescaped because no
// wildcard is present. An empty keyword gives '%%', which matches everything.
TEST(LikeClauseTest, KeywordsAreEscaped) {
    struct Case {
        const char* keyword;
        const char* clause;
    };
    const Case cases[] = {
        {"hello", "LIKE '%hello%'"},
        {"50%_off", "LIKE '%50/%/_off%' ESCAPE '/'"},
        {"it's", "LIKE '%it''s%'"},
        {"a/b", "LIKE '%a/b%'"},
        {"a/_", "LIKE '%a///_%' ESCAPE '/'"},
        {"", "LIKE '%%'"},
    };
    for (const Case& c : cases) EXPECT_EQ(like_clause(c.keyword), c.clause) << c.keyword;
}

// Each text is saved one millisecond after the previous one, so "newest first" follows reverse
// array order. The wildcard characters % and _ and the escape character / all match only
// themselves. For example, "_" does not match "axb", and "x/y" matches both rows that contain a
// literal slash.
TEST_F(MessageStoreTest, SearchMatchesKeywordsLiterally) {
    const char* texts[] = {"100% sure", "100 percent", "a_b", "axb", "it's", "x/y_z", "x/yz", "a/_b"};
    int64_t t = kNow;
    for (const char* s : texts) {
        MessageRecord m = received("peer", t++);
        m.search_text = s;
        ASSERT_GT(save(m), 0);
    }
    struct Case {
        const char* keyword;
        std::vector<std::string> found;  // newest first
    };
    const Case cases[] = {
        {"%", {"100% sure"}},
        {"_", {"a/_b", "x/y_z", "a_b"}},
        {"/_", {"a/_b"}},
        {"'", {"it's"}},
        {"/y_", {"x/y_z"}},
        {"x/y", {"x/yz", "x/y_z"}},
        {"axb", {"axb"}},
        {"100", {"100 percent", "100% sure"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        // search_count must agree with the number of rows search returns for the same keyword.
        EXPECT_EQ(db().messages().search_count("peer", 1, c.keyword), static_cast<int32_t>(c.found.size()));
        std::vector<std::string> got;
        for (const MessageRecord& r : db().messages().search("peer", 1, c.keyword, 0, 0)) {
            got.push_back(text("SELECT extra_column6" + row(r.message_id)));
            EXPECT_EQ(r.target_id, "peer");
        }
        EXPECT_EQ(got, c.found);
    }
    // Time and count bound the result.
    const auto page = db().messages().search("peer", 1, "100", kNow + 1, 5);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].send_time, kNow);
    EXPECT_EQ(db().messages().search("peer", 1, "", 0, 3).size(), 3u);
}

// Five "peer" rows at kNow..kNow+4, with row 2 given a quoted object name. The "other" row checks
// that history stays within one conversation.
TEST_F(MessageStoreTest, HistoryPagesAndFilters) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i) {
        MessageRecord m = received("peer", kNow + i);
        if (i == 2) m.object_name = "ZC:It's";
        ids.push_back(save(m));
    }
    save(received("other", kNow + 100));
    struct Case {
        std::vector<std::string> names;
        int64_t time;
        int32_t count;
        bool older;
        std::vector<int32_t> expected;
    };
    // An older=true request returns rows before the time, newest first. older=false returns rows
    // after it in ascending order: time kNow + 1 with count 2 gives ids[2], ids[3]. An empty name
    // in the filter adds nothing, and {""} alone filters nothing. A name that contains SQL text
    // matches no row.
    const Case cases[] = {
        {{}, 0, 20, true, {ids[4], ids[3], ids[2], ids[1], ids[0]}},
        {{}, 0, 2, true, {ids[4], ids[3]}},
        {{}, kNow + 3, 20, true, {ids[2], ids[1], ids[0]}},
        {{}, kNow + 1, 2, false, {ids[2], ids[3]}},
        {{"ZC:It's"}, 0, 20, true, {ids[2]}},
        {{"ZC:It's", ""}, 0, 20, true, {ids[2]}},
        {{""}, 0, 1, true, {ids[4]}},
        {{"ZC:TxtMsg') OR ('1'='1"}, 0, 20, true, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> got;
        for (const MessageRecord& r : db().messages().history("peer", 1, c.names, c.time, c.count, c.older)) {
            got.push_back(r.message_id);
            EXPECT_EQ(r.target_id, "peer");
            EXPECT_EQ(r.category, 1);
        }
        EXPECT_EQ(got, c.expected) << c.time << " " << c.count << " " << c.older;
    }
}

// Round trip of one saved row's fields, then the lookups that depend on time, read state, mentions
// and content.
TEST_F(MessageStoreTest, LookupsReadBackStoredFields) {
    MessageRecord m = received("peer", kNow, "U1");
    m.content = "{\"content\":\"x\"}";
    m.source = "web";
    m.mentioned = 1;
    const int32_t id = save(m);
    const int32_t later = save(received("peer", kNow + 10, "U2"));

    MessageRecord r;
    ASSERT_TRUE(db().messages().get_message(id, &r));
    EXPECT_EQ(r.message_id, id);
    EXPECT_EQ(r.target_id, "peer");
    EXPECT_EQ(r.content, m.content);
    EXPECT_EQ(r.message_uid, "U1");
    EXPECT_EQ(r.send_time, kNow);
    EXPECT_EQ(r.direction, kDirectionReceived);
    EXPECT_EQ(r.send_status, kSendSent);
    ASSERT_TRUE(db().messages().get_message_by_uid("U2", &r));
    EXPECT_EQ(r.message_id, later);
    EXPECT_FALSE(db().messages().get_message(later + 100, &r));
    EXPECT_FALSE(db().messages().get_message_by_uid("nope", &r));

    // Ids of zero and below are skipped. The result order is not fixed, hence the sort.
    auto list = db().messages().get_messages({later, -3, id, 0});
    ASSERT_EQ(list.size(), 2u);
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.message_id < b.message_id; });
    EXPECT_EQ(list[0].message_id, id);
    EXPECT_EQ(list[1].message_uid, "U2");

    auto mentions = db().messages().mentions("peer", 1);
    ASSERT_EQ(mentions.size(), 1u);
    EXPECT_EQ(mentions[0].message_id, id);

    ASSERT_TRUE(db().messages().first_unread("peer", 1, &r));
    EXPECT_EQ(r.message_id, id);
    // With the read time at kNow, the row at kNow counts as read and the first unread becomes the
    // one at kNow + 10.
    db().conversations().set_read_time("peer", 1, kNow);
    ASSERT_TRUE(db().messages().first_unread("peer", 1, &r));
    EXPECT_EQ(r.message_id, later);

    // send_time_of returns 0 for an unknown id.
    EXPECT_EQ(db().messages().send_time_of(later), kNow + 10);
    EXPECT_EQ(db().messages().send_time_of(0), 0);
    EXPECT_EQ(db().messages().newest_send_time("peer", 1, 1), kNow + 10);
    EXPECT_EQ(db().messages().newest_send_time("peer", 1, 0), 0);
    // any_newer_message is strict: the row at kNow + 10 is not newer than kNow + 10.
    EXPECT_TRUE(db().messages().any_newer_message("peer", 1, kNow + 9));
    EXPECT_FALSE(db().messages().any_newer_message("peer", 1, kNow + 10));

    // Replacing the content also drops the row from mentions.
    EXPECT_TRUE(db().messages().set_content(id, "new", "ZC:ImgMsg"));
    ASSERT_TRUE(db().messages().get_message(id, &r));
    EXPECT_EQ(r.content, "new");
    EXPECT_EQ(r.object_name, "ZC:ImgMsg");
    EXPECT_TRUE(db().messages().mentions("peer", 1).empty());
    EXPECT_TRUE(db().messages().set_send_status(id, kSendFailed));
    EXPECT_EQ(scalar("SELECT send_status" + row(id)), kSendFailed);
}

// Four rows confirmed at kNow, +10, +20 and +30. A receipt at kNow + 15 covers the first two,
// which move to status 50. The stored receipt time never goes back, and a later receipt at kNow +
// 30 covers all four.
TEST_F(MessageStoreTest, ReadReceiptMarksSentMessagesUpToItsTime) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(save(sent("peer", kNow + i * 10, 0), false, true));
        db().messages().send_result(ids.back(), kNow + i * 10, "S" + std::to_string(i), "ZC:TxtMsg");
    }
    EXPECT_TRUE(db().messages().apply_read_receipt("peer", 1, kNow + 15));
    EXPECT_EQ(db().conversations().get_receipt_time("peer", 1), kNow + 15);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE send_status=50"), 2);
    // An older receipt changes nothing.
    EXPECT_TRUE(db().messages().apply_read_receipt("peer", 1, kNow + 5));
    EXPECT_EQ(db().conversations().get_receipt_time("peer", 1), kNow + 15);
    EXPECT_TRUE(db().messages().apply_read_receipt("peer", 1, kNow + 30));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE send_status=50"), 4);
    EXPECT_TRUE(db().messages().any_newer_message("peer", 1, kNow + 25));
}

// g1 has three group rows at kNow..kNow+2 plus one discussion row. The g1 entry leaves one group
// row, the one at the threshold kNow + 2, and does not touch the discussion row. The g2 entry
// names the same threshold, yet all three of its rows are expected to stay. The two entries differ
// only in their second number, 5 versus 4, which sits beside the first argument 5.
TEST_F(MessageStoreTest, DeleteOlderThanTrimsGroupsAtTheThreshold) {
    for (const char* g : {"g1", "g2"}) {
        for (int i = 0; i < 3; ++i) save(received(g, kNow + i, "", kCategoryGroup));
    }
    save(received("g1", kNow, "", kCategoryDiscussion));
    EXPECT_TRUE(db().messages().delete_older_than(5, {{"g1", 5, kNow + 2}, {"g2", 4, kNow + 2}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE target_id='g1' AND category_id=3"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE target_id='g2'"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE category_id=2"), 1);
}

TEST_F(MessageStoreTest, BatchOperationsOfTheSyncIntake) {
    save(received("peer", kNow, "it's"));
    save(received("peer", kNow, "U2"));
    // uids_present returns only stored uids. A uid containing a quote is matched as-is, and one
    // containing SQL text matches nothing. The order is unspecified, hence the sort.
    auto present = db().messages().uids_present({"U1", "it's", "U2", "x' OR '1'='1"});
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, (std::vector<std::string>{"U2", "it's"}));
    std::vector<std::string> many;
    // A list of 1201 uids must still find the single stored one.
    for (int i = 0; i < 1200; ++i) many.push_back("N" + std::to_string(i));
    many.push_back("U2");
    EXPECT_EQ(db().messages().uids_present(many), std::vector<std::string>{"U2"});

    // Own copies are found by the send time they were stored with (the
    // server echoes it), among unconfirmed rows of the conversation only;
    // within one millisecond the content decides, and no row answers twice.
    MessageRecord first = sent("peer", kNow + 100);
    first.content = "A";
    MessageRecord second = first;
    second.content = "B";
    const int32_t first_id = save(first, false, true);
    const int32_t second_id = save(second, false, true);
    MessageRecord confirmed = sent("peer", kNow + 200);
    confirmed.message_uid = "C42";
    const int32_t done = save(confirmed, false, true);
    struct Lookup {
        const char* target;
        int64_t echoed;
        const char* content;
        int32_t row;
    };
    // The lookups are resolved in array order, and each row answers at most once. "B" takes the
    // second row by its content. "changed" then gets the only row left at that time. The second
    // "A" finds both taken.
    const Lookup cases[] = {
        {"peer", kNow + 100, "B", second_id},  // content picks the second row
        {"peer", kNow + 100, "changed", first_id},  // the one left
        {"peer", kNow + 100, "A", 0},          // both taken
        {"other", kNow + 100, "A", 0},         // another conversation
        {"peer", kNow + 200, "{\"content\":\"hi\"}", 0},  // already confirmed
        {"peer", kNow + 300, "A", 0},          // no such send time
    };
    std::vector<OwnCopyLookup> lookups;
    for (const Lookup& c : cases) {
        OwnCopyLookup l;
        l.category = 1;
        l.target_id = c.target;
        l.sender_id = "me";
        l.content = c.content;
        l.uid = "NEW" + std::to_string(lookups.size());
        l.send_time = kNow + 7;
        l.msg_cuid = c.echoed;
        lookups.push_back(l);
    }
    ASSERT_TRUE(db().messages().find_own_copies(lookups));
    // find_own_copies writes each match into row_id, with 0 for no match. confirm_own_copies then
    // gives each matched row the new uid, the sent status and the lookup's send_time.
    for (size_t i = 0; i < lookups.size(); ++i) EXPECT_EQ(lookups[i].row_id, cases[i].row) << i;
    db().messages().confirm_own_copies(lookups);
    EXPECT_EQ(text("SELECT extra_column5" + row(second_id)), "NEW0");
    EXPECT_EQ(text("SELECT extra_column5" + row(first_id)), "NEW1");
    EXPECT_EQ(scalar("SELECT send_status" + row(first_id)), kSendSent);
    EXPECT_EQ(scalar("SELECT send_time" + row(first_id)), kNow + 7);
    EXPECT_EQ(text("SELECT extra_column5" + row(done)), "C42");

    // b has persisted = 0, so it gets no row and keeps id 0. stored already has id 5000, so it is
    // not inserted again. c therefore takes the id right after a. c's counts_unread = 0 stores it
    // as counted read, and its mention sets extra_column3.
    MessageRecord a = received("peer", kNow + 1, "B1");
    MessageRecord b = received("peer", kNow + 2, "B2");
    b.persisted = 0;
    MessageRecord c = received("peer", kNow + 3, "B3");
    c.counts_unread = 0;
    c.mentioned = 1;
    MessageRecord stored = received("peer", kNow + 4, "B4");
    stored.message_id = 5000;
    db().messages().insert_batch({&a, &b, &c, &stored});
    EXPECT_GT(a.message_id, done);
    EXPECT_EQ(b.message_id, 0);
    EXPECT_EQ(c.message_id, a.message_id + 1);
    EXPECT_EQ(stored.message_id, 5000);
    EXPECT_EQ(scalar("SELECT extra_column1" + row(a.message_id)), 0);
    EXPECT_EQ(scalar("SELECT extra_column1" + row(c.message_id)), 1);
    EXPECT_EQ(scalar("SELECT extra_column3" + row(c.message_id)), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE extra_column5 IN ('B2','B4')"), 0);
}

// A sequence number is the clock shifted left by 10 bits plus a counter in the low 10 bits. The
// 1025th call wraps the counter to 0, which would give base again. Because that is not above the
// last value, the result is last + 1 (base + 1024), which keeps the sequence strictly rising.
TEST_F(MessageStoreTest, ClientSequenceNumbersRiseAndWrap) {
    const int64_t base = kNow << 10;
    std::vector<int64_t> cuids;
    for (int i = 0; i < 1025; ++i) cuids.push_back(db().messages().next_cuid("peer", 1));
    EXPECT_EQ(cuids[0], base);
    EXPECT_EQ(cuids[1], base + 1);
    EXPECT_EQ(cuids[1023], base + 1023);
    EXPECT_EQ(cuids[1024], base + 1024);  // counter wrapped to 0: last value + 1
    EXPECT_TRUE(std::is_sorted(cuids.begin(), cuids.end(), std::less_equal<int64_t>()) &&
                std::adjacent_find(cuids.begin(), cuids.end()) == cuids.end());
    clock_.advance(5);
    // After the clock moves 5 ms, the counter continues at 1 under the new time.
    EXPECT_EQ(db().messages().next_cuid("peer", 1), ((kNow + 5) << 10) | 1);

    // Seeded from the newest acknowledged message of the conversation.
    const int64_t future = (kNow + 100000) << 10;
    MessageRecord m = sent("peer", kNow, future);
    const int32_t id = save(m, false, true);
    db().messages().send_result(id, kNow + 1, "S1", "ZC:TxtMsg");
    // A confirmed sent row whose sequence number lies ahead of the clock seeds the counter after
    // reset_cuid, so the next number is future + 1. A conversation with no such row starts again
    // from the clock.
    EXPECT_EQ(db().messages().last_sent_cuid("peer", 1), future);
    EXPECT_EQ(db().messages().cuid_of(id), future);
    db().messages().reset_cuid();
    EXPECT_EQ(db().messages().next_cuid("peer", 1), future + 1);
    db().messages().reset_cuid();
    EXPECT_EQ(db().messages().next_cuid("nobody", 1), ((kNow + 5) << 10));
}

}  // namespace
}  // namespace ZeltCloud
