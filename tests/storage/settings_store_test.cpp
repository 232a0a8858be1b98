// Settings, key-value store, chatroom statuses, accounts and clear data.
#include "imlib/base/md5.h"
#include "tests/storage/storage_fixture.h"

namespace ZeltCloud {
namespace {

using SettingsStoreTest = StorageTest;

// Status 0, 1 or 2 stores or replaces the single setting, and 3 deletes it. Status 4 and status -1
// return false and leave the table as it was, so the value stored by status 1 survives.
TEST_F(SettingsStoreTest, ApplySettingStoresDeletesOrRefuses) {
    struct Case {
        int32_t status;
        bool answer;
        int64_t rows_after;
    };
    const Case cases[] = {{0, true, 1}, {2, true, 1}, {3, true, 0}, {1, true, 1}, {4, false, 1}, {-1, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(db().settings().apply_setting("t", 1, "k", "v" + std::to_string(c.status), 5, c.status), c.answer);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_SETTING"), c.rows_after);
    }
    EXPECT_EQ(text("SELECT value FROM ZCT_SETTING"), "v1");
}

// With no stored version, the result is 0 with exists false. A new version is stored only when it
// is above the current one: a repeated 5 and a lower 3 return false and change nothing. Every
// later call updates the same row for user "me".
TEST_F(SettingsStoreTest, SettingsVersionOnlyMovesForward) {
    int64_t v = -1;
    bool exists = true;
    ASSERT_TRUE(db().settings().settings_version(&v, &exists));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(exists);
    struct Step {
        int64_t version;
        bool stored;
        int64_t now;
    };
    for (const Step& s : {Step{5, true, 5}, Step{5, false, 5}, Step{3, false, 5}, Step{9, true, 9}}) {
        EXPECT_EQ(db().settings().set_settings_version(s.version), s.stored) << s.version;
        ASSERT_TRUE(db().settings().settings_version(&v, &exists));
        EXPECT_EQ(v, s.now);
        EXPECT_TRUE(exists);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_SETTING_VERSION WHERE uid='me'"), 1);
}

// Each user has one row in ZCT_SYNC holding two marks: received times raise sync_time and sent
// times raise send_time. A time at or below the current mark changes nothing. Marks of "you" are
// independent of "me", giving two rows in the end.
TEST_F(SettingsStoreTest, SyncMarksOnlyMoveForwardPerUserAndDirection) {
    SyncMarks marks{-1, -1};
    ASSERT_TRUE(db().settings().sync_marks("me", &marks));
    EXPECT_EQ(marks.sync_time, 0);
    EXPECT_EQ(marks.send_time, 0);
    struct Step {
        const char* user;
        int64_t time;
        bool received;
        int64_t sync_after;  // marks of `user` after the step
        int64_t send_after;
    };
    const Step steps[] = {
        {"me", 50, true, 50, 0},    {"me", 40, true, 50, 0},   {"me", 50, true, 50, 0},
        {"me", 30, false, 50, 30},  {"me", 20, false, 50, 30}, {"me", 70, true, 70, 30},
        {"you", 10, false, 0, 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.user) + " " + std::to_string(s.time) + (s.received ? " in" : " out"));
        db().settings().raise_sync_mark(s.user, s.time, s.received);
        ASSERT_TRUE(db().settings().sync_marks(s.user, &marks));
        EXPECT_EQ(marks.sync_time, s.sync_after);
        EXPECT_EQ(marks.send_time, s.send_after);
    }
    ASSERT_TRUE(db().settings().sync_marks("me", &marks));
    EXPECT_EQ(marks.sync_time, 70);
    EXPECT_EQ(marks.send_time, 30);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_SYNC"), 2);
}

// kv_put overwrites an existing key. kv_search matches values literally as substrings, so "a_b"
// does not find "axb", and % and a quote are plain text. "w" finds only "two", and "" returns all
// four values.
TEST_F(SettingsStoreTest, KeyValueStore) {
    std::string v;
    EXPECT_FALSE(db().settings().kv_get("k", &v));
    EXPECT_TRUE(db().settings().kv_put("k", "one"));
    EXPECT_TRUE(db().settings().kv_put("k", "two"));
    EXPECT_TRUE(db().settings().kv_get("k", &v));
    EXPECT_EQ(v, "two");
    db().settings().kv_put("k2", "a_b");
    db().settings().kv_put("k3", "axb");
    db().settings().kv_put("k4", "it's 100%");
    EXPECT_EQ(db().settings().kv_search("a_b"), std::vector<std::string>{"a_b"});
    EXPECT_EQ(db().settings().kv_search("'s 100%"), std::vector<std::string>{"it's 100%"});
    EXPECT_EQ(db().settings().kv_search("w").size(), 1u);
    EXPECT_EQ(db().settings().kv_search("").size(), 4u);
}

TEST_F(SettingsStoreTest, ChatroomStatuses) {
    // The status version of a room only rises: 7 after 10 is ignored. Deleting it brings the read
    // value back to 0.
    EXPECT_EQ(db().settings().status_version("room"), 0);
    db().settings().set_status_version("room", 10);
    db().settings().set_status_version("room", 7);
    EXPECT_EQ(db().settings().status_version("room"), 10);
    db().settings().delete_status_version("room");
    EXPECT_EQ(db().settings().status_version("room"), 0);

    db().settings().replace_statuses({{"room", "a", "1", 1, "op", false}, {"room", "b", "2", 1, "op", false},
                           {"other", "a", "3", 1, "op", false}});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_STATUS"), 3);
    // A change whose last field is true deletes its key (a). Other changes update a key (b) or add
    // one (c), so "room" ends with two keys. The "other" row is untouched and remains after
    // delete_statuses("room").
    db().settings().apply_status_changes({{"room", "a", "", 2, "op", true}, {"room", "b", "22", 2, "op2", false},
                               {"room", "c", "33", 2, "op2", false}});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_STATUS WHERE target_id='room'"), 2);
    EXPECT_EQ(text("SELECT value FROM ZCT_STATUS WHERE target_id='room' AND key='b'"), "22");
    EXPECT_EQ(text("SELECT operator FROM ZCT_STATUS WHERE target_id='room' AND key='c'"), "op2");
    db().settings().delete_statuses("room");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_STATUS"), 1);
}

TEST_F(SettingsStoreTest, AccountsDigestListAndUnsubscribe) {
    std::string digest = "x";
    int64_t newest = -1;
    // With no accounts, the digest is empty and the newest time is 0.
    db().accounts().account_digest(&digest, &newest);
    EXPECT_EQ(digest, "");
    EXPECT_EQ(newest, 0);

    db().accounts().save_account("b", kCategoryAccountMc, "Bee", "p", "s", 20);
    db().accounts().save_account("a", kCategoryAccountMp, "Ay", "p", "s", 30);
    // Saving "b" again replaces its row, so its time becomes 25. The newest time is therefore a's
    // 30. The "c" row in a non-account category counts in neither the digest nor the list.
    db().accounts().save_account("b", kCategoryAccountMc, "Bee2", "p", "s", 25);  // replaces
    db().accounts().save_account("c", kCategoryPrivate, "not an account", "", "", 99);
    db().accounts().account_digest(&digest, &newest);
    // The digest is the MD5 of the account ids joined in order, here "a" followed by "b".
    EXPECT_EQ(digest, md5_hex("ab"));
    EXPECT_EQ(newest, 30);
    EXPECT_EQ(db().accounts().list_accounts().size(), 2u);
    EXPECT_TRUE(db().accounts().account_exists("b", kCategoryAccountMc));
    EXPECT_FALSE(db().accounts().account_exists("b", kCategoryAccountMp));

    save(received("b", kNow, "", kCategoryAccountMc));
    save(received("b", kNow + 1, "", kCategoryAccountMc));
    save(received("a", kNow, "", kCategoryAccountMp));
    db().accounts().refresh_account_titles();
    ConversationRecord r;
    ASSERT_TRUE(db().conversations().get_conversation("b", kCategoryAccountMc, &r));
    EXPECT_EQ(r.title, "Bee2");

    // Unsubscribing removes the account, its conversation and its messages; only a's message
    // remains.
    db().accounts().unsubscribe_account("b", kCategoryAccountMc);
    EXPECT_FALSE(db().accounts().account_exists("b", kCategoryAccountMc));
    EXPECT_FALSE(db().conversations().conversation_exists("b", kCategoryAccountMc));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE target_id='b'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 1);

    // delete_all_accounts removes only account categories, so "c" survives.
    // delete_orphaned_account_data then removes the messages and conversations left without an
    // account.
    db().accounts().delete_all_accounts();
    EXPECT_TRUE(db().accounts().list_accounts().empty());
    EXPECT_TRUE(db().accounts().account_exists("c", kCategoryPrivate));
    db().accounts().delete_orphaned_account_data();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_CONVERSATION"), 0);
}

// With account pulling off, a message from an unknown account still creates a conversation and
// counts as unread. With pulling on, an unknown account gets no conversation and its message is
// stored as counted read (extra_column1 = 1). A known account gets a conversation titled from the
// account.
TEST_F(SettingsStoreTest, MessagesOfUnknownAccountsGetNoConversationWhenAccountsArePulled) {
    struct Case {
        bool pull;
        bool known;
        bool conversation;
        const char* title;
    };
    const Case cases[] = {
        {false, false, true, ""},
        {true, false, false, ""},
        {true, true, true, "Known"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = "acct" + std::to_string(n++);
        SCOPED_TRACE(target);
        db().conversations().set_pull_accounts(c.pull);
        if (c.known) db().accounts().save_account(target, kCategoryAccountMc, "Known", "", "", 1);
        const int32_t id = save(received(target, kNow, "", kCategoryAccountMc));
        ASSERT_GT(id, 0);
        EXPECT_EQ(db().conversations().conversation_exists(target, kCategoryAccountMc), c.conversation);
        const int64_t counted_read = scalar("SELECT extra_column1 FROM ZCT_MESSAGE WHERE id=" + std::to_string(id));
        EXPECT_EQ(counted_read, c.conversation ? 0 : 1);
        ConversationRecord r;
        if (c.conversation) {
            ASSERT_TRUE(db().conversations().get_conversation(target, kCategoryAccountMc, &r));
            EXPECT_EQ(r.title, c.title);
        }
    }
}

// A sync batch of an account the user does not follow leaves its messages as
// they are (one saved message marks them read, above); a followed account's
// conversation is created with the batch's counts and the account's title.
TEST_F(SettingsStoreTest, BatchNewsOfAccountConversations) {
    // In both rounds the batch leaves both messages uncounted (extra_column1 = 0). Only the
    // followed account gets a conversation, with the batch's unread count and time.
    for (const bool known : {false, true}) {
        const std::string target = known ? "followed" : "unfollowed";
        SCOPED_TRACE(target);
        if (known) db().accounts().save_account(target, kCategoryAccountMp, "Followed", "", "", 1);
        MessageRecord a = received(target, kNow, "u1-" + target, kCategoryAccountMp);
        MessageRecord b = received(target, kNow + 5, "u2-" + target, kCategoryAccountMp);
        db().messages().insert_batch({&a, &b});
        ASSERT_GT(b.message_id, a.message_id);
        ConversationNews news;
        news.target_id = target;
        news.category = kCategoryAccountMp;
        news.time = b.send_time;
        news.row_id = b.message_id;
        news.unread = 2;
        news.pull_accounts = true;
        db().conversations().conversation_takes_news(news);
        const std::string unread = "SELECT COUNT(*) FROM ZCT_MESSAGE WHERE extra_column1=0 AND target_id='" + target + "'";
        EXPECT_EQ(scalar(unread), 2);
        ConversationRecord r;
        ASSERT_EQ(db().conversations().get_conversation(target, kCategoryAccountMp, &r), known);
        if (!known) continue;
        EXPECT_EQ(r.title, "Followed");
        EXPECT_EQ(r.unread_count, 2);
        EXPECT_EQ(r.last_time, kNow + 5);
    }
}

// clear_data empties messages, conversations and sync marks, while the key-value store, settings,
// accounts and chatroom statuses each keep their one row.
TEST_F(SettingsStoreTest, ClearDataKeepsSettingsAndKeyValues) {
    save(received("a", kNow));
    db().run("INSERT INTO ZCT_SYNC(user_id,sync_time) VALUES('me',1)");
    db().settings().kv_put("k", "v");
    db().settings().apply_setting("t", 1, "k", "v", 1, 0);
    db().accounts().save_account("x", kCategoryAccountMc, "X", "", "", 1);
    db().settings().replace_statuses({{"room", "a", "1", 1, "op", false}});
    db().clear_data();
    for (const char* table : {"ZCT_MESSAGE", "ZCT_CONVERSATION", "ZCT_SYNC"}) {
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    for (const char* table : {"ZCT_MAP", "ZCT_SETTING", "ZCT_USER", "ZCT_STATUS"}) {
        EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
    }
}

}  // namespace
}  // namespace ZeltCloud
