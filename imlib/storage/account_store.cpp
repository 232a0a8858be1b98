// AccountStore: the followed accounts and the conversations and messages that
// go with them.
#include "imlib/storage/account_store.h"

#include <algorithm>

#include "imlib/base/log.h"
#include "imlib/base/md5.h"
#include "imlib/storage/conversation_store.h"
#include "imlib/storage/message_store.h"
#include "imlib/storage/statement.h"

namespace ZeltCloud {

// ---- accounts ----------------------------------------------------------------------------------

bool AccountStore::account_exists(const std::string& user_id, int32_t category) {
    Lock lock(conn_);
    // The _l variant runs without locking, for callers such as ConversationStore that already hold
    // the connection lock.
    return account_exists_l(user_id, category);
}

bool AccountStore::account_exists_l(const std::string& user_id, int32_t category) {
    Statement st(conn_, "SELECT 1 FROM ZCT_USER WHERE user_id=? AND category_id=? LIMIT 1");
    return st.bind(user_id, category).row();
}

std::vector<AccountRecord> AccountStore::list_accounts() {
    Lock lock(conn_);
    std::vector<AccountRecord> out;
    Statement st(conn_,
                 "SELECT DISTINCT user_id,category_id,user_name,portrait_url,user_settings FROM ZCT_USER WHERE "
                 "category_id IN(7,8)");
    while (st.row()) out.push_back({st.text(0), st.int32(1), st.text(2), st.text(3), st.text(4)});
    return out;
}

// The ids are collected under the lock, and the sort and hash run after it is released. For
// example, ids "b" and "a" give md5_hex("ab").
void AccountStore::account_digest(std::string* digest, int64_t* newest_update_time) {
    std::vector<std::string> ids;
    int64_t newest = 0;
    {
        Lock lock(conn_);
        Statement st(conn_, "SELECT user_id,update_time FROM ZCT_USER WHERE category_id IN(7,8)");
        while (st.row()) {
            ids.push_back(st.text(0));
            newest = std::max(newest, st.int64(1));
        }
    }
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const std::string& id : ids) joined += id;
    // With no accounts the digest is the empty string, not the hash of an empty input.
    if (digest) *digest = ids.empty() ? std::string() : md5_hex(joined);
    if (newest_update_time) *newest_update_time = newest;
}

void AccountStore::save_account(const std::string& user_id, int32_t category, const std::string& name,
                                const std::string& portrait, const std::string& settings, int64_t update_time) {
    Lock lock(conn_);
    Statement st(conn_,
                 "REPLACE INTO ZCT_USER(update_time,user_settings,portrait_url,user_name,user_id,category_id) "
                 "VALUES(?,?,?,?,?,?)");
    st.bind(update_time, settings, portrait, name, user_id, category).step();
}

void AccountStore::unsubscribe_account(const std::string& user_id, int32_t category) {
    Lock lock(conn_);
    // These tell the lock checker that the other stores' connection lock is held, which the _l
    // calls below require.
    conversations_.conn_.assert_held();
    messages_.conn_.assert_held();
    // With a closed database nothing is removed.
    if (!conn_.is_open_l()) return;
    // The conversation, its messages and the account row are removed in one transaction.
    // remove_conversation_l also marks the conversation's unread messages read before they are
    // deleted.
    conn_.begin_l();
    conversations_.remove_conversation_l(user_id, category);
    messages_.delete_conversation_messages_l(user_id, category);
    {
        Statement st(conn_, "DELETE FROM ZCT_USER WHERE user_id=? AND category_id=?");
        st.bind(user_id, category).step();
    }
    conn_.commit_l();
}

void AccountStore::delete_all_accounts() {
    Lock lock(conn_);
    conn_.run_l("DELETE FROM ZCT_USER WHERE category_id IN(7,8)");
}

void AccountStore::delete_orphaned_account_data() {
    Lock lock(conn_);
    // Removes account-category conversations and messages whose ZCT_USER row no longer exists.
    // Each run_l result is compared with SQLITE_DONE to tell success.
    const bool conv = conn_.run_l("DELETE FROM ZCT_CONVERSATION WHERE ZCT_CONVERSATION.category_id IN(7,8) AND NOT "
                            "EXISTS(SELECT 1 FROM ZCT_USER u WHERE u.user_id=ZCT_CONVERSATION.target_id AND "
                            "u.category_id=ZCT_CONVERSATION.category_id)") == SQLITE_DONE;
    const bool msg = conn_.run_l("DELETE FROM ZCT_MESSAGE WHERE ZCT_MESSAGE.category_id IN(7,8) AND NOT EXISTS(SELECT 1 "
                           "FROM ZCT_USER u WHERE u.user_id=ZCT_MESSAGE.target_id AND "
                           "u.category_id=ZCT_MESSAGE.category_id)") == SQLITE_DONE;
    // Logs only when at least one of the two deletes did not finish.
    if (!conv || !msg) zc_log2(ZC_LOG_REASON("del_account") "conv:%d,msg:%d", conv ? 1 : 0, msg ? 1 : 0);
}

void AccountStore::refresh_account_titles() {
    Lock lock(conn_);
    refresh_account_titles_l();
}

void AccountStore::refresh_account_titles_l() {
    // Copies each account's user_name into its conversation's title; a conversation with no
    // matching ZCT_USER row gets a NULL title from the subquery.
    conn_.run_l("UPDATE ZCT_CONVERSATION SET conversation_title=(SELECT user_name FROM ZCT_USER WHERE "
          "ZCT_CONVERSATION.target_id=user_id AND ZCT_CONVERSATION.category_id=category_id) WHERE category_id "
          "IN(7,8)");
}

}  // namespace ZeltCloud
