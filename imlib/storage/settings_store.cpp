// Settings, key-value, chatroom status and account tables of ImDatabase, and
// the clear-data operation.
#include <algorithm>

#include "imlib/base/log.h"
#include "imlib/base/md5.h"
#include "imlib/storage/im_database.h"
#include "imlib/storage/like_pattern.h"
#include "imlib/storage/statement.h"

namespace ZeltCloud {

namespace {

const std::string& replace_status_sql() {
    static const std::string sql = "REPLACE INTO ZCT_STATUS(target_id,key,value,version,operator) VALUES(?,?,?,?,?)";
    return sql;
}

const std::string& delete_status_sql() {
    static const std::string sql = "DELETE FROM ZCT_STATUS WHERE target_id=? AND key=?";
    return sql;
}

void bind_status(Statement& st, const ChatroomStatusEntry& e) {
    st.bind(e.target_id, e.key, e.value, e.version, e.operator_id);
}

}  // namespace

// ---- user settings ---------------------------------------------------------------

bool ImDatabase::apply_setting(const std::string& target, int32_t category, const std::string& key,
                               const std::string& value, int64_t version, int32_t status) {
    if (status < 0 || status > 3) return false;
    Lock lock(*this);
    if (status == 3) {
        Statement st(*this, "DELETE FROM ZCT_SETTING WHERE target_id=? AND category_id=? AND key=?");
        return st.bind(target, category, key).done();
    }
    Statement st(*this,
                 "REPLACE INTO ZCT_SETTING(target_id,category_id,key,value,version,status) VALUES(?,?,?,?,?,?)");
    return st.bind(target, category, key, value, version, status).done();
}

bool ImDatabase::settings_version(int64_t* version, bool* exists) {
    Lock lock(*this);
    return settings_version_l(version, exists);
}

bool ImDatabase::settings_version_l(int64_t* version, bool* exists) {
    if (version) *version = 0;
    if (exists) *exists = false;
    Statement st(*this, "SELECT version FROM ZCT_SETTING_VERSION WHERE uid=? ORDER BY version DESC LIMIT 1");
    if (!st.ok()) return false;
    const int rc = st.bind(user_id_).step();
    if (rc == SQLITE_ROW) {
        if (version) *version = st.int64(0);
        if (exists) *exists = true;
        return true;
    }
    return rc == SQLITE_DONE;
}

bool ImDatabase::set_settings_version(int64_t version) {
    Lock lock(*this);
    int64_t stored = 0;
    if (!settings_version_l(&stored, nullptr)) {
        zc_log1("P-reason-C;;;set_user_setting;;;error");
        return false;
    }
    if (stored >= version) return false;
    Statement st(*this, "REPLACE INTO ZCT_SETTING_VERSION(uid,version) VALUES(?,?)");
    return st.bind(user_id_, version).done();
}

// ---- key-value store -----------------------------------------------------------------

bool ImDatabase::kv_put(const std::string& key, const std::string& value) {
    Lock lock(*this);
    Statement st(*this, "REPLACE INTO ZCT_MAP (s_key,s_value) VALUES(?,?)");
    return st.bind(key, value).done();
}

bool ImDatabase::kv_get(const std::string& key, std::string* value) {
    Lock lock(*this);
    Statement st(*this, "SELECT s_value FROM ZCT_MAP WHERE s_key=?");
    if (!st.bind(key).row()) return false;
    if (value) *value = st.text(0);
    return true;
}

std::vector<std::string> ImDatabase::kv_search(const std::string& text) {
    Lock lock(*this);
    std::vector<std::string> out;
    Statement st(*this, "SELECT s_value FROM ZCT_MAP WHERE s_value " + like_clause(text));
    while (st.row()) out.push_back(st.text(0));
    return out;
}

// ---- chatroom status ----------------------------------------------------------------------

int64_t ImDatabase::status_version(const std::string& chatroom_id) {
    Lock lock(*this);
    Statement st(*this, "SELECT version FROM ZCT_STATUS_VERSION WHERE target_id=?");
    return st.bind(chatroom_id).row() ? st.int64(0) : 0;
}

void ImDatabase::set_status_version(const std::string& chatroom_id, int64_t version) {
    Lock lock(*this);
    int64_t stored = 0;
    {
        Statement st(*this, "SELECT version FROM ZCT_STATUS_VERSION WHERE target_id=?");
        const int rc = st.bind(chatroom_id).step();
        if (rc == SQLITE_ROW) {
            stored = st.int64(0);
        } else if (rc != SQLITE_DONE) {
            return;
        }
    }
    if (version <= stored) return;
    Statement st(*this, "REPLACE INTO ZCT_STATUS_VERSION(target_id,version) VALUES(?,?)");
    st.bind(chatroom_id, version).step();
}

void ImDatabase::delete_status_version(const std::string& chatroom_id) {
    Lock lock(*this);
    Statement st(*this, "DELETE FROM ZCT_STATUS_VERSION WHERE target_id=?");
    st.bind(chatroom_id).step();
}

void ImDatabase::replace_statuses(const std::vector<ChatroomStatusEntry>& entries) {
    Lock lock(*this);
    Statement st(*this, replace_status_sql());
    if (!st.ok()) return;
    for (const ChatroomStatusEntry& e : entries) {
        bind_status(st, e);
        st.step();
        st.reset();
    }
}

void ImDatabase::apply_status_changes(const std::vector<ChatroomStatusEntry>& entries) {
    Lock lock(*this);
    Statement replace(*this, replace_status_sql());
    Statement remove(*this, delete_status_sql());
    for (const ChatroomStatusEntry& e : entries) {
        if (e.deleted) {
            remove.bind(e.target_id, e.key).step();
            remove.reset();
        } else {
            bind_status(replace, e);
            replace.step();
            replace.reset();
        }
    }
}

void ImDatabase::delete_statuses(const std::string& chatroom_id) {
    Lock lock(*this);
    Statement st(*this, "DELETE FROM ZCT_STATUS WHERE target_id=?");
    st.bind(chatroom_id).step();
}

// ---- accounts ----------------------------------------------------------------------------------

bool ImDatabase::account_exists(const std::string& user_id, int32_t category) {
    Lock lock(*this);
    return account_exists_l(user_id, category);
}

bool ImDatabase::account_exists_l(const std::string& user_id, int32_t category) {
    Statement st(*this, "SELECT 1 FROM ZCT_USER WHERE user_id=? AND category_id=? LIMIT 1");
    return st.bind(user_id, category).row();
}

std::vector<AccountRecord> ImDatabase::list_accounts() {
    Lock lock(*this);
    std::vector<AccountRecord> out;
    Statement st(*this,
                 "SELECT DISTINCT user_id,category_id,user_name,portrait_url,user_settings FROM ZCT_USER WHERE "
                 "category_id IN(7,8)");
    while (st.row()) out.push_back({st.text(0), st.int32(1), st.text(2), st.text(3), st.text(4)});
    return out;
}

void ImDatabase::account_digest(std::string* digest, int64_t* newest_update_time) {
    std::vector<std::string> ids;
    int64_t newest = 0;
    {
        Lock lock(*this);
        Statement st(*this, "SELECT user_id,update_time FROM ZCT_USER WHERE category_id IN(7,8)");
        while (st.row()) {
            ids.push_back(st.text(0));
            newest = std::max(newest, st.int64(1));
        }
    }
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const std::string& id : ids) joined += id;
    if (digest) *digest = ids.empty() ? std::string() : md5_hex(joined);
    if (newest_update_time) *newest_update_time = newest;
}

void ImDatabase::save_account(const std::string& user_id, int32_t category, const std::string& name,
                              const std::string& portrait, const std::string& settings, int64_t update_time) {
    Lock lock(*this);
    Statement st(*this,
                 "REPLACE INTO ZCT_USER(update_time,user_settings,portrait_url,user_name,user_id,category_id) "
                 "VALUES(?,?,?,?,?,?)");
    st.bind(update_time, settings, portrait, name, user_id, category).step();
}

void ImDatabase::unsubscribe_account(const std::string& user_id, int32_t category) {
    Lock lock(*this);
    if (!db_) return;
    begin_l();
    remove_conversation_l(user_id, category);
    delete_conversation_messages_l(user_id, category);
    {
        Statement st(*this, "DELETE FROM ZCT_USER WHERE user_id=? AND category_id=?");
        st.bind(user_id, category).step();
    }
    commit_l();
}

void ImDatabase::delete_all_accounts() {
    Lock lock(*this);
    run_l("DELETE FROM ZCT_USER WHERE category_id IN(7,8)");
}

void ImDatabase::delete_orphaned_account_data() {
    Lock lock(*this);
    const bool conv = run_l("DELETE FROM ZCT_CONVERSATION WHERE ZCT_CONVERSATION.category_id IN(7,8) AND NOT "
                            "EXISTS(SELECT 1 FROM ZCT_USER u WHERE u.user_id=ZCT_CONVERSATION.target_id AND "
                            "u.category_id=ZCT_CONVERSATION.category_id)") == SQLITE_DONE;
    const bool msg = run_l("DELETE FROM ZCT_MESSAGE WHERE ZCT_MESSAGE.category_id IN(7,8) AND NOT EXISTS(SELECT 1 "
                           "FROM ZCT_USER u WHERE u.user_id=ZCT_MESSAGE.target_id AND "
                           "u.category_id=ZCT_MESSAGE.category_id)") == SQLITE_DONE;
    if (!conv || !msg) zc_log2("P-reason-C;;;del_account;;;conv:%d,msg:%d", conv ? 1 : 0, msg ? 1 : 0);
}

void ImDatabase::refresh_account_titles() {
    Lock lock(*this);
    refresh_account_titles_l();
}

void ImDatabase::refresh_account_titles_l() {
    run_l("UPDATE ZCT_CONVERSATION SET conversation_title=(SELECT user_name FROM ZCT_USER WHERE "
          "ZCT_CONVERSATION.target_id=user_id AND ZCT_CONVERSATION.category_id=category_id) WHERE category_id "
          "IN(7,8)");
}

// ---- clear data -----------------------------------------------------------------------------------

void ImDatabase::clear_data() {
    Lock lock(*this);
    if (!db_) return;
    begin_l();
    run_l("DELETE FROM ZCT_MESSAGE");
    run_l("DELETE FROM ZCT_CONVERSATION");
    run_l("DELETE FROM ZCT_SYNC");
    commit_l();
}

}  // namespace ZeltCloud
