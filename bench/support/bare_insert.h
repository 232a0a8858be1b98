// The bare-SQL baselines the storage benchmarks compare against: the same rows
// inserted into ZCT_MESSAGE with one prepared statement, in one transaction or
// in one transaction each, with none of the library's checks or follow-up
// updates.
#pragma once

#include <sqlite3.h>

#include <vector>

#include "imlib/base/types.h"
#include "imlib/storage/im_database.h"

namespace ZeltBench {

inline constexpr char kBareInsertSql[] =
    "INSERT INTO ZCT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,read_status,"
    "send_status,receive_time,send_time,extra_column1,extra_column5,extra_column3,extra_column6,source,msg_cuid) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

inline void bind_bare_row(sqlite3_stmt* st, const ZeltCloud::MessageRecord& r) {
    sqlite3_bind_text(st, 1, r.target_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, r.category);
    sqlite3_bind_text(st, 3, r.object_name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, r.sender_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, r.content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 6, r.direction);
    sqlite3_bind_int(st, 7, r.read_status);
    sqlite3_bind_int(st, 8, r.send_status);
    sqlite3_bind_int64(st, 9, r.receive_time);
    sqlite3_bind_int64(st, 10, r.send_time);
    sqlite3_bind_int(st, 11, 1 - r.counts_unread);
    sqlite3_bind_text(st, 12, r.message_uid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 13, r.mentioned);
    sqlite3_bind_text(st, 14, r.search_text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 15, r.source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 16, r.msg_cuid);
}

// Steps a prepared statement once and makes it ready for the next step.
inline void step_reset(sqlite3_stmt* st) {
    sqlite3_step(st);
    sqlite3_reset(st);
}

// All rows in one transaction.
inline void bare_insert(ZeltCloud::ImDatabase& db, const std::vector<ZeltCloud::MessageRecord>& rows) {
    ZeltCloud::StoreConnection& conn = db.connection();
    ZeltCloud::StoreConnection::Lock lock(conn);
    sqlite3_stmt* begin = conn.prepare("begin transaction");
    sqlite3_stmt* st = conn.prepare(kBareInsertSql);
    sqlite3_stmt* commit = conn.prepare("commit transaction");
    step_reset(begin);
    for (const ZeltCloud::MessageRecord& r : rows) {
        bind_bare_row(st, r);
        step_reset(st);
    }
    step_reset(commit);
    for (sqlite3_stmt* s : {begin, st, commit}) sqlite3_finalize(s);
}

// Each row in a transaction of its own: one commit per message, as a client
// that stores every message it sends would make at the least.
inline void bare_insert_each_committed(ZeltCloud::ImDatabase& db,
                                       const std::vector<ZeltCloud::MessageRecord>& rows) {
    ZeltCloud::StoreConnection& conn = db.connection();
    ZeltCloud::StoreConnection::Lock lock(conn);
    sqlite3_stmt* begin = conn.prepare("begin transaction");
    sqlite3_stmt* st = conn.prepare(kBareInsertSql);
    sqlite3_stmt* commit = conn.prepare("commit transaction");
    for (const ZeltCloud::MessageRecord& r : rows) {
        step_reset(begin);
        bind_bare_row(st, r);
        step_reset(st);
        step_reset(commit);
    }
    for (sqlite3_stmt* s : {begin, st, commit}) sqlite3_finalize(s);
}

}  // namespace ZeltBench
