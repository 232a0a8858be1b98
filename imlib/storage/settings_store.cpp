// SettingsStore: the settings, key-value and chatroom status tables.
#include "imlib/storage/settings_store.h"

#include <algorithm>

#include "imlib/base/log.h"
#include "imlib/storage/like_pattern.h"
#include "imlib/storage/statement.h"

namespace ZeltCloud {

namespace {

// Built once as a function-local static and shared by replace_statuses and apply_status_changes.
const std::string& replace_status_sql() {
    static const std::string sql = "REPLACE INTO ZCT_STATUS(target_id,key,value,version,operator) VALUES(?,?,?,?,?)";
    return sql;
}

const std::string& delete_status_sql() {
    static const std::string sql = "DELETE FROM ZCT_STATUS WHERE target_id=? AND key=?";
    return sql;
}

// The values are bound in the column order of replace_status_sql: target_id, key, value, version,
// operator.
void bind_status(Statement& st, const ChatroomStatusEntry& e) {
    st.bind(e.target_id, e.key, e.value, e.version, e.operator_id);
}

}  // namespace

// ---- user settings ---------------------------------------------------------------

bool SettingsStore::apply_setting(const std::string& target, int32_t category, const std::string& key,
                                  const std::string& value, int64_t version, int32_t status) {
    // A status outside 0..3 is refused without touching the database. Status 3 deletes the row,
    // and 0..2 are stored as given.
    if (status < 0 || status > 3) return false;
    Lock lock(conn_);
    if (status == 3) {
        Statement st(conn_, "DELETE FROM ZCT_SETTING WHERE target_id=? AND category_id=? AND key=?");
        return st.bind(target, category, key).done();
    }
    // REPLACE overwrites any row with the same primary key (target_id, category_id, key).
    Statement st(conn_,
                 "REPLACE INTO ZCT_SETTING(target_id,category_id,key,value,version,status) VALUES(?,?,?,?,?,?)");
    return st.bind(target, category, key, value, version, status).done();
}

bool SettingsStore::settings_version(int64_t* version, bool* exists) {
    Lock lock(conn_);
    return settings_version_l(version, exists);
}

// The outputs are zeroed first, so callers see 0 and false on every path without a row. The
// function returns true both for a row and for no row, and false only when preparing or stepping
// fails.
bool SettingsStore::settings_version_l(int64_t* version, bool* exists) {
    if (version) *version = 0;
    if (exists) *exists = false;
    Statement st(conn_, "SELECT version FROM ZCT_SETTING_VERSION WHERE uid=? ORDER BY version DESC LIMIT 1");
    if (!st.ok()) return false;
    const int rc = st.bind(conn_.user_id_l()).step();
    if (rc == SQLITE_ROW) {
        if (version) *version = st.int64(0);
        if (exists) *exists = true;
        return true;
    }
    return rc == SQLITE_DONE;
}

bool SettingsStore::set_settings_version(int64_t version) {
    Lock lock(conn_);
    int64_t stored = 0;
    if (!settings_version_l(&stored, nullptr)) {
        zc_log1(ZC_LOG_REASON("set_user_setting") "error");
        return false;
    }
    // The version only ever rises. With 5 stored, 5 returns false and 6 is written. A missing row
    // counts as 0, so a version of 0 or less is never written.
    if (stored >= version) return false;
    Statement st(conn_, "REPLACE INTO ZCT_SETTING_VERSION(uid,version) VALUES(?,?)");
    return st.bind(conn_.user_id_l(), version).done();
}

// ---- key-value store -----------------------------------------------------------------

bool SettingsStore::kv_put(const std::string& key, const std::string& value) {
    Lock lock(conn_);
    Statement st(conn_, "REPLACE INTO ZCT_MAP (s_key,s_value) VALUES(?,?)");
    return st.bind(key, value).done();
}

bool SettingsStore::kv_get(const std::string& key, std::string* value) {
    Lock lock(conn_);
    Statement st(conn_, "SELECT s_value FROM ZCT_MAP WHERE s_key=?");
    // False both for an absent key and for a failed query; *value is left untouched in either
    // case.
    if (!st.bind(key).row()) return false;
    if (value) *value = st.text(0);
    return true;
}

std::vector<std::string> SettingsStore::kv_search(const std::string& text) {
    Lock lock(conn_);
    std::vector<std::string> out;
    Statement st(conn_, "SELECT s_value FROM ZCT_MAP WHERE s_value " + like_clause(text));
    while (st.row()) out.push_back(st.text(0));
    return out;
}

// ---- chatroom status ----------------------------------------------------------------------

int64_t SettingsStore::status_version(const std::string& chatroom_id) {
    Lock lock(conn_);
    Statement st(conn_, "SELECT version FROM ZCT_STATUS_VERSION WHERE target_id=?");
    // Returns 0 both when the chatroom has no row and when the query fails.
    return st.bind(chatroom_id).row() ? st.int64(0) : 0;
}

void SettingsStore::set_status_version(const std::string& chatroom_id, int64_t version) {
    Lock lock(conn_);
    int64_t stored = 0;
    {
        Statement st(conn_, "SELECT version FROM ZCT_STATUS_VERSION WHERE target_id=?");
        const int rc = st.bind(chatroom_id).step();
        if (rc == SQLITE_ROW) {
            stored = st.int64(0);
        } else if (rc != SQLITE_DONE) {
            // On a read error nothing is written and nothing is logged.
            return;
        }
    }
    // With no row, stored stays 0, so a first version is written only if it is above 0.
    if (version <= stored) return;
    Statement st(conn_, "REPLACE INTO ZCT_STATUS_VERSION(target_id,version) VALUES(?,?)");
    st.bind(chatroom_id, version).step();
}

void SettingsStore::delete_status_version(const std::string& chatroom_id) {
    Lock lock(conn_);
    Statement st(conn_, "DELETE FROM ZCT_STATUS_VERSION WHERE target_id=?");
    st.bind(chatroom_id).step();
}

void SettingsStore::replace_statuses(const std::vector<ChatroomStatusEntry>& entries) {
    Lock lock(conn_);
    Statement st(conn_, replace_status_sql());
    // One prepared statement serves all entries, and reset after each step allows the next
    // binding. Step results are ignored, so a failing entry does not stop the rest.
    if (!st.ok()) return;
    for (const ChatroomStatusEntry& e : entries) {
        bind_status(st, e);
        st.step();
        st.reset();
    }
}

void SettingsStore::apply_status_changes(const std::vector<ChatroomStatusEntry>& entries) {
    Lock lock(conn_);
    Statement replace(conn_, replace_status_sql());
    Statement remove(conn_, delete_status_sql());
    for (const ChatroomStatusEntry& e : entries) {
        // Deleted entries are matched by target_id and key only; their value and version are not
        // used.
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

void SettingsStore::delete_statuses(const std::string& chatroom_id) {
    Lock lock(conn_);
    Statement st(conn_, "DELETE FROM ZCT_STATUS WHERE target_id=?");
    st.bind(chatroom_id).step();
}

// ---- sync marks ----------------------------------------------------------------

bool SettingsStore::sync_marks(const std::string& user_id, SyncMarks* out) {
    Lock lock(conn_);
    return sync_marks_l(user_id, out);
}

// out must not be null; it is reset to empty marks first. No row counts as success with zero
// marks.
bool SettingsStore::sync_marks_l(const std::string& user_id, SyncMarks* out) {
    *out = SyncMarks();
    Statement read(conn_, "SELECT sync_time,send_time FROM ZCT_SYNC WHERE user_id=?");
    if (!read.ok()) return false;
    read.bind(user_id);
    const int rc = read.step();
    if (rc == SQLITE_ROW) {
        out->sync_time = read.int64(0);
        out->send_time = read.int64(1);
        return true;
    }
    return rc == SQLITE_DONE;
}

void SettingsStore::raise_sync_mark(const std::string& user_id, int64_t time, bool received) {
    Lock lock(conn_);
    SyncMarks marks;
    if (!sync_marks_l(user_id, &marks)) {
        // A failed read clears the whole ZCT_SYNC table, for every user, and the marks start again
        // from zero.
        Statement(conn_, "DELETE FROM ZCT_SYNC").done();
        marks = SyncMarks();
    }
    // Each call raises only one mark. With sync 100 and send 50, a received time of 120 writes
    // (120, 50), while 90 writes nothing.
    if (received ? time <= marks.sync_time : time <= marks.send_time) return;
    (received ? marks.sync_time : marks.send_time) = time;
    Statement write(conn_, "REPLACE INTO ZCT_SYNC(user_id,sync_time,send_time) VALUES(?,?,?)");
    if (!write.ok()) return;
    // REPLACE writes both columns, so the mark this call does not change is rewritten with the
    // value just read.
    write.bind(user_id, marks.sync_time, marks.send_time).done();
}

}  // namespace ZeltCloud
