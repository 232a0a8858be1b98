// MessageStore: saving with duplicate and own-copy detection, status changes,
// lookups, history, search, deletion, the batch operations of the sync intake
// and the client sequence generator.
#include "imlib/storage/message_store.h"

#include <map>
#include <set>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/storage/conversation_store.h"
#include "imlib/storage/like_pattern.h"
#include "imlib/storage/record_columns.h"
#include "imlib/storage/sql_lists.h"
#include "imlib/storage/statement.h"

namespace ZeltCloud {

namespace {

using C = MessageColumn;

// Below this server time (five 365-day years after 1970) the delta time is
// not trusted and local time is used.
constexpr int64_t kPlausibleServerTimeMs = 157680000000LL;
// Parameters per "IN(...)" statement of the uid lookup.
constexpr size_t kUidsPerQuery = 500;

// Sixteen placeholders in column order; save_message_l and insert_batch bind in exactly this
// order, with extra_column1 as the counted-read flag, extra_column5 the uid, extra_column3 the
// mention flag and extra_column6 the search text.
const char kInsertMessage[] =
    "INSERT INTO ZCT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,read_status,"
    "send_status,receive_time,send_time,extra_column1,extra_column5,extra_column3,extra_column6,source,msg_cuid) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// This user's messages in one conversation that the server has not confirmed
// (no uid) and that were stored with the given send time. A send carries the
// stored send time and the server echoes it with its copy, so this finds the
// row a copy belongs to; two rows share it only when sent in one millisecond.
const char kFindOwnCopy[] =
    "SELECT id,content FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND send_time=? AND sender_id=? AND "
    "message_direction=0 AND IFNULL(extra_column5,'')='' ORDER BY id";
// Binds uid, send time, then row id: the unconfirmed row takes the server's uid and time and
// becomes status 30.
const char kConfirmOwnCopy[] = "UPDATE ZCT_MESSAGE SET send_status=30,extra_column5=?,send_time=? WHERE id=?";
// Received rows after the read time leave the unread count (extra_column1=1) and lose their
// mention flag; a read_status of 0 becomes 1, and higher values are kept.
const char kMarkReadAfter[] =
    "UPDATE ZCT_MESSAGE SET read_status=(case read_status when 0 then 1 else read_status end),extra_column1=1,"
    "extra_column3=0 WHERE target_id=? AND category_id=? AND send_time>? AND extra_column1=0 AND "
    "message_direction=1";
// Same as kMarkReadAfter, but only up to the upper time inclusive: send_time in (read time,
// upper].
const char kMarkReadRange[] =
    "UPDATE ZCT_MESSAGE SET read_status=(case read_status when 0 then 1 else read_status end),extra_column1=1,"
    "extra_column3=0 WHERE target_id=? AND category_id=? AND send_time>? AND send_time<=? AND extra_column1=0 AND "
    "message_direction=1";
// The server's answer to a send: failed (no time), or sent with its time.
const char kSendFailedResult[] = "UPDATE ZCT_MESSAGE SET extra_column5=?,send_status=20 WHERE id=?";
// Binds uid, server send time, then row id; the failed form binds only uid and row id.
const char kSendSentResult[] = "UPDATE ZCT_MESSAGE SET extra_column5=?,send_status=30,send_time=? WHERE id=?";
// The cuid of the newest confirmed (30) message of a conversation, used to seed next_cuid so that
// numbers keep rising across restarts.
const char kSeedCuid[] =
    "SELECT msg_cuid FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND send_status=30 ORDER BY send_time "
    "DESC LIMIT 1";

// Ids of 0 or below are dropped; an empty result means no usable id, which callers treat as
// nothing to do before splicing the list into IN(...).
std::string id_list(const std::vector<int32_t>& ids) {
    return decimal_list(ids, [](int32_t id) { return id > 0; });
}

}  // namespace

// ---- save -------------------------------------------------------------------

int32_t MessageStore::save_message(const MessageRecord& m, int64_t delta_ms, bool from_history, bool local,
                                   bool* write_failed) {
    Lock lock(conn_);
    // Set first so that the early return for a closed database reports a failed write.
    if (write_failed) *write_failed = true;
    if (!conn_.is_open_l()) return -1;
    // A snapshot of the error count tells a failed step apart from a -1 that needed no write, such
    // as a duplicate uid.
    const uint64_t errors_before = conn_.error_count();
    conn_.begin_l();
    // The insert and the conversation update run in one transaction, so either both are kept or
    // neither is.
    int32_t id = save_message_l(m, delta_ms, from_history, local);
    const bool step_failed = conn_.error_count() != errors_before;
    const int step_error = conn_.last_error();
    // A row whose transaction did not commit was never stored.
    const bool kept = conn_.commit_l();
    if (!kept) id = -1;
    // A failed step (a full disk) may end the transaction by itself; the
    // commit and rollback then fail too, but the cause reported is the step's.
    if (step_failed) conn_.set_last_error(step_error);
    // A duplicate uid returns -1 with no new engine error, so write_failed is false; a rejected
    // insert or a commit that was rolled back makes it true.
    if (write_failed) *write_failed = !kept || (id == -1 && conn_.error_count() != errors_before);
    return id;
}

int32_t MessageStore::save_message_l(const MessageRecord& m, int64_t delta_ms, bool from_history, bool local) {
    // Conversation updates run inside this call, so the conversation store's connection lock must
    // be held as well.
    conversations_.conn_.assert_held();
    const int64_t local_now = clock().now_ms();
    const int64_t server_now = local_now - delta_ms;
    // The estimated server time is used only when plausible. Example: local 1,000,000 ms with
    // delta 0 gives server 1,000,000, below 157,680,000,000, so local time is used instead.
    const int64_t fill_time = server_now >= kPlausibleServerTimeMs ? server_now : local_now;
    // Record times of 0 or below are filled in; given times are kept as they are.
    const int64_t send_time = m.send_time > 0 ? m.send_time : fill_time;
    const int64_t receive_time = m.receive_time > 0 ? m.receive_time : fill_time;

    std::string sender = m.sender_id;
    // extra_column1 is 0 for a message counted unread and 1 otherwise.
    int32_t counted_read = m.counts_unread ? 0 : 1;  // extra_column1
    int32_t read_status = m.read_status;
    // Sent and chatroom messages never count as unread and an unread status becomes read; a sent
    // message always carries the current user as sender.
    if (m.direction == kDirectionSent || m.category == kCategoryChatroom) {
        if (m.direction == kDirectionSent) sender = conn_.user_id_l();
        counted_read = 1;
        if (read_status == kReadUnread) read_status = kReadRead;
    }

    // A uid already stored means the message is a duplicate: nothing is written and -1 is
    // returned.
    if (!m.message_uid.empty()) {
        Statement st(conn_, "SELECT 1 FROM ZCT_MESSAGE WHERE extra_column5=? LIMIT 1");
        if (st.bind(m.message_uid).row()) {
            zc_log1(ZC_LOG_REASON("save_msg") "message exists:%s", m.message_uid.c_str());
            return -1;
        }
    }

    // Only a live server copy of this user's own send looks for the unconfirmed row it answers; if
    // one is found, that row is confirmed in place of an insert and its id is returned.
    if (!from_history && !local && m.direction == kDirectionSent && m.msg_cuid > 0) {
        const int32_t id = find_own_copy_l(m.target_id, m.category, m.msg_cuid, sender, m.content, {});
        if (id > 0) {
            Statement up(conn_, kConfirmOwnCopy);
            up.bind(m.message_uid, send_time, id).step();
            return id;
        }
    }

    int32_t row_id = -1;
    {
        Statement st(conn_, kInsertMessage);
        // A failed prepare returns -1 before anything is bound; the commit in save_message still
        // runs.
        if (!st.ok()) {
            zc_log1(ZC_LOG_REASON("save_msg") "prepare error:%d", st.prepare_rc());
            return -1;
        }
        st.bind(m.target_id, m.category, m.object_name, sender, m.content, m.direction, read_status,
                m.send_status, receive_time, send_time, counted_read, m.message_uid, m.mentioned, m.search_text,
                m.source, m.msg_cuid);
        const int rc = st.step();
        // Any result other than SQLITE_DONE counts as failure; the caller's error count check then
        // reports the failed write.
        if (rc != SQLITE_DONE) {
            zc_log1(ZC_LOG_REASON("save_msg") "step error:%d", rc);
            return -1;
        }
        // The new row id is narrowed to 32 bits, the width of every message id in this store.
        row_id = static_cast<int32_t>(sqlite3_last_insert_rowid(conn_.handle_l()));
        zc_log2(ZC_LOG_REASON("save_msg") "rowid:%ld", static_cast<long>(row_id));
    }
    // A message saved here as sending is listed in the same transaction, so
    // no crash can leave it sending without the list that fails it later.
    if (local && m.send_status == kSendSending) mark_sending_l(row_id);

    // The conversation learns of the message in the same transaction; it is counted as one unread
    // only when extra_column1 is 0.
    ConversationNews news;
    news.target_id = m.target_id;
    news.category = m.category;
    news.time = send_time;
    news.object_name = m.object_name;
    news.row_id = row_id;
    news.unread = counted_read == 0 ? 1 : 0;
    news.mentions = m.mentioned;
    news.from_history = from_history;
    news.local = local;
    news.pull_accounts = conversations_.pull_accounts_l();
    news.mark_unfollowed_read = true;
    // The conversation store applies the news to the conversation row of this target and category.
    conversations_.conversation_takes_news_l(news);
    return row_id;
}

// ---- status changes -----------------------------------------------------------

void MessageStore::mark_sending(int32_t id) {
    // No open check here, unlike most callers of the statements.
    Lock lock(conn_);
    mark_sending_l(id);
}

void MessageStore::mark_sending_l(int32_t id) {
    // REPLACE keeps one list row per message, so listing a message twice is harmless;
    // mark_unsent_as_failed reads this list.
    Statement st(conn_, "REPLACE INTO ZCT_MESSAGE_TMP(msgid) VALUES(?)");
    st.bind(id).step();
}

// The server's answer and the conversation update are kept or dropped together in one transaction.
void MessageStore::send_result(int32_t id, int64_t send_time, const std::string& uid, const std::string&) {
    Lock lock(conn_);
    if (!conn_.is_open_l()) return;
    conn_.begin_l();
    send_result_l(id, send_time, uid);
    conn_.commit_l();
}

void MessageStore::send_result_l(int32_t id, int64_t send_time, const std::string& uid) {
    // A send time of 0 or below means the send failed (status 20); otherwise the message is sent
    // (30) with the server's time.
    Statement st(conn_, send_time <= 0 ? kSendFailedResult : kSendSentResult);
    st.bind(uid);
    if (send_time > 0) st.bind(send_time);
    // When the status update fails, the message stays on the sending list and nothing else
    // changes.
    if (!st.bind(id).done()) return;
    // Failed or sent, the message is no longer sending, so it leaves the list that
    // mark_unsent_as_failed works from.
    Statement tmp(conn_, "DELETE FROM ZCT_MESSAGE_TMP WHERE msgid=?");
    tmp.bind(id).step();
    // A failed send leaves the conversation's latest message and time unchanged.
    if (send_time <= 0) return;
    Statement row(conn_, "SELECT target_id,category_id FROM ZCT_MESSAGE WHERE id=?");
    if (!row.bind(id).row()) return;
    Statement conv(conn_,
                   "UPDATE ZCT_CONVERSATION SET last_time=?,latest_msgid=? WHERE target_id=? AND category_id=?");
    // The conversation's last time and latest message move to this message, stamped with the
    // server's time.
    conv.bind(send_time, id, row.text(0), row.int32(1)).step();
}

void MessageStore::confirm_own_copy(int32_t id, const std::string& uid, int64_t send_time) {
    Lock lock(conn_);
    // Runs without a transaction or open check; a missing row changes nothing.
    Statement st(conn_, kConfirmOwnCopy);
    st.bind(uid, send_time, id).step();
}

bool MessageStore::set_read_status(int32_t id, int32_t read_status) {
    Lock lock(conn_);
    conversations_.conn_.assert_held();
    if (!conn_.is_open_l()) return false;
    conn_.begin_l();
    bool ok = false;
    {
        Statement st(conn_,
                     "SELECT target_id,category_id,extra_column1,extra_column3,send_time FROM ZCT_MESSAGE WHERE id=?");
        if (st.bind(id).row()) {
            const std::string target = st.text(0);
            const int32_t category = st.int32(1);
            const int32_t was_read = st.int32(2);
            const int32_t mentioned = st.int32(3);
            std::string sql = "UPDATE ZCT_MESSAGE SET read_status=?,extra_column1=";
            // A status below 1 puts the message back into the unread count (extra_column1=0); 1 or
            // more takes it out; the mention flag is always cleared.
            sql += read_status < 1 ? "0" : "1";
            sql += ",extra_column3=0 WHERE id=?";
            Statement up(conn_, sql);
            ok = up.bind(read_status, id).done();
            // The counters get 1 with the mention flag when a counted-unread row becomes read, and
            // -1 when a counted-read row becomes unread; delete_messages uses the same sign for
            // removed unread rows.
            if (ok && was_read == 0 && read_status >= 1) {
                conversations_.add_to_counters_l(target, category, 1, mentioned);
            } else if (ok && was_read != 0 && read_status == kReadUnread) {
                conversations_.add_to_counters_l(target, category, -1, 0);
            }
        }
    }
    // The commit runs even when the row was missing; the result reports only the update.
    conn_.commit_l();
    return ok;
}

bool MessageStore::set_send_status(int32_t id, int32_t send_status) {
    Lock lock(conn_);
    Statement st(conn_, "UPDATE ZCT_MESSAGE SET send_status=? WHERE id=?");
    return st.bind(send_status, id).done();
}

bool MessageStore::set_content(int32_t id, const std::string& content, const std::string& object_name) {
    Lock lock(conn_);
    std::string sql = "UPDATE ZCT_MESSAGE SET content=?";
    // A changed object name also clears the mention flag and empties the search text, so the
    // message no longer matches keyword searches.
    if (!object_name.empty()) sql += ",clazz_name=?,extra_column3=0,extra_column6=?";
    sql += " WHERE id=?";
    Statement st(conn_, sql);
    st.bind(content);
    if (!object_name.empty()) st.bind(object_name, std::string());
    return st.bind(id).done();
}

// Own sent messages (30) up to the given time become 50. Example: receipt_time 100 and time 250
// touch send_time in (100,250] and store 250; time 80 touches send_time<=80 and keeps 100.
bool MessageStore::apply_read_receipt(const std::string& target, int32_t category, int64_t time) {
    Lock lock(conn_);
    conversations_.conn_.assert_held();
    if (!conn_.is_open_l()) return false;
    const int64_t receipt_time = conversations_.conversation_time_l("receipt_time", target, category);
    const bool later = time > receipt_time;
    std::string sql = "UPDATE ZCT_MESSAGE SET send_status=50 WHERE target_id=? AND category_id=? ";
    if (later) sql += "AND send_time>? ";
    sql += "AND send_time<=? AND message_direction=0 AND send_status=30";
    Statement st(conn_, sql);
    st.bind(target, category);
    if (later) st.bind(receipt_time);
    if (!st.bind(time).done()) return false;
    if (later) {
        Statement up(conn_, "UPDATE ZCT_CONVERSATION SET receipt_time=? WHERE target_id=? AND category_id=?");
        up.bind(time, target, category).step();
    }
    return true;
}

bool MessageStore::mark_received_read(const std::string& target, int32_t category) {
    Lock lock(conn_);
    return mark_received_read_l(target, category, false, 0);
}

bool MessageStore::mark_received_read_until(const std::string& target, int32_t category, int64_t upper_time) {
    Lock lock(conn_);
    return mark_received_read_l(target, category, true, upper_time);
}

bool MessageStore::mark_received_read_l(const std::string& target, int32_t category, bool bounded,
                                        int64_t upper_time) {
    conversations_.conn_.assert_held();
    if (!conn_.is_open_l()) return false;
    // Only messages after the conversation's stored read time are touched.
    const int64_t read_time = conversations_.conversation_time_l("read_time", target, category);
    Statement st(conn_, bounded ? kMarkReadRange : kMarkReadAfter);
    st.bind(target, category, read_time);
    if (bounded) st.bind(upper_time);
    if (!st.done()) return false;
    // Only the bounded form recounts the conversation afterwards; the unbounded form leaves the
    // counters to its caller.
    if (bounded) return conversations_.recount_after_read_l(target, category, upper_time);
    return true;
}

// ---- lookups ------------------------------------------------------------------

bool MessageStore::any_newer_message(const std::string& target, int32_t category, int64_t time) {
    Lock lock(conn_);
    // A received message, or an own message marked 50, newer than the time makes this true.
    Statement st(conn_,
                 "SELECT 1 FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND send_time>? AND "
                 "(message_direction=1 OR send_status=50) LIMIT 1");
    return st.bind(target, category, time).row();
}

int64_t MessageStore::newest_send_time(const std::string& target, int32_t category, int mode) {
    Lock lock(conn_);
    return newest_send_time_l(target, category, mode);
}

// Mode 1 looks at received messages, mode 0 at confirmed own sends (30), and any other mode at all
// messages; 0 when none match.
int64_t MessageStore::newest_send_time_l(const std::string& target, int32_t category, int mode) {
    std::string sql = "SELECT IFNULL(MAX(send_time),0) FROM ZCT_MESSAGE WHERE target_id=? AND category_id=?";
    if (mode == 1) sql += " AND message_direction=1";
    if (mode == 0) sql += " AND message_direction=0 AND send_status=30";
    Statement st(conn_, sql);
    return st.bind(target, category).row() ? st.int64(0) : 0;
}

int64_t MessageStore::send_time_of(int32_t id) {
    // Ids below 1 return 0 without taking the lock.
    if (id < 1) return 0;
    Lock lock(conn_);
    Statement st(conn_, "SELECT send_time FROM ZCT_MESSAGE WHERE id=?");
    return st.bind(id).row() ? st.int64(0) : 0;
}

bool MessageStore::get_message(int32_t id, MessageRecord* out) {
    Lock lock(conn_);
    return get_message_l(id, out);
}

bool MessageStore::get_message_l(int32_t id, MessageRecord* out) {
    // The selected columns must stay in the order of the column list passed to
    // read_message_columns below.
    Statement st(conn_,
                 "SELECT target_id,category_id,content,message_direction,read_status,receive_time,send_time,"
                 "clazz_name,send_status,sender_id,extra_content,extra_column4,delete_time,extra_column5 FROM "
                 "ZCT_MESSAGE WHERE id=?");
    if (!st.bind(id).row()) return false;
    *out = MessageRecord();
    read_message_columns(st,
                         {C::kTargetId, C::kCategory, C::kContent, C::kDirection, C::kReadStatus, C::kReceiveTime,
                          C::kSendTime, C::kObjectName, C::kSendStatus, C::kSenderId, C::kExtraContent, C::kExtra,
                          C::kDeleteTime, C::kUid},
                         out);
    // The row id is not selected; it comes from the argument.
    out->message_id = id;
    return true;
}

bool MessageStore::get_message_by_uid(const std::string& uid, MessageRecord* out) {
    Lock lock(conn_);
    Statement st(conn_,
                 "SELECT target_id,category_id,content,message_direction,read_status,receive_time,send_time,"
                 "clazz_name,send_status,sender_id,extra_content,extra_column4,delete_time,id FROM ZCT_MESSAGE "
                 "WHERE extra_column5=?");
    // Only the first matching row is read.
    if (!st.bind(uid).row()) return false;
    *out = MessageRecord();
    read_message_columns(st,
                         {C::kTargetId, C::kCategory, C::kContent, C::kDirection, C::kReadStatus, C::kReceiveTime,
                          C::kSendTime, C::kObjectName, C::kSendStatus, C::kSenderId, C::kExtraContent, C::kExtra,
                          C::kDeleteTime, C::kId},
                         out);
    out->message_uid = uid;
    return true;
}

std::vector<MessageRecord> MessageStore::get_messages(const std::vector<int32_t>& ids) {
    Lock lock(conn_);
    return get_messages_l(ids);
}

std::vector<MessageRecord> MessageStore::get_messages_l(const std::vector<int32_t>& ids) {
    std::vector<MessageRecord> out;
    out.reserve(ids.size());
    // Every row is appended in the order the engine returns it, so the result may be shorter than
    // ids and ordered differently.
    read_messages_l(ids, [&](int32_t) { return &out.emplace_back(); });
    return out;
}

void MessageStore::read_messages_l(const std::vector<int32_t>& ids,
                                   const std::function<MessageRecord*(int32_t)>& slot) {
    // Non-positive ids are dropped; when none remain, no statement runs.
    const std::string list = id_list(ids);
    if (list.empty()) return;
    // The row id is read back too, so each record knows which message it is.
    Statement st(conn_,
                 "SELECT target_id,category_id,content,clazz_name,sender_id,message_direction,read_status,"
                 "send_status,receive_time,send_time,extra_column5,extra_column4,delete_time,id FROM ZCT_MESSAGE "
                 "WHERE id IN(" + list + ")");
    while (st.row()) {
        // Column 13 is the row id; the slot chooses the record for it, and a null slot skips the
        // row.
        MessageRecord* r = slot(st.int32(13));
        if (!r) continue;
        read_message_columns(st,
                             {C::kTargetId, C::kCategory, C::kContent, C::kObjectName, C::kSenderId, C::kDirection,
                              C::kReadStatus, C::kSendStatus, C::kReceiveTime, C::kSendTime, C::kUid, C::kExtra,
                              C::kDeleteTime, C::kId},
                             r);
    }
}

bool MessageStore::first_unread(const std::string& target, int32_t category, MessageRecord* out) {
    Lock lock(conn_);
    conversations_.conn_.assert_held();
    if (!conn_.is_open_l()) return false;
    // Candidates are received messages still counted unread and newer than the conversation's read
    // time.
    const int64_t read_time = conversations_.conversation_time_l("read_time", target, category);
    Statement st(conn_,
                 "SELECT id,content,receive_time,send_time,clazz_name,sender_id,extra_content,extra_column4,"
                 "extra_column5,delete_time FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND send_time>? "
                 "AND extra_column1=0 AND message_direction=1 LIMIT 1");
    if (!st.bind(target, category, read_time).row()) return false;
    *out = MessageRecord();
    read_message_columns(st,
                         {C::kId, C::kContent, C::kReceiveTime, C::kSendTime, C::kObjectName, C::kSenderId,
                          C::kExtraContent, C::kExtra, C::kUid, C::kDeleteTime},
                         out);
    // Target, category, direction and unread state are not selected; they follow from the query's
    // conditions.
    out->target_id = target;
    out->category = category;
    out->direction = kDirectionReceived;
    out->counts_unread = 1;
    return true;
}

std::vector<MessageRecord> MessageStore::mentions(const std::string& target, int32_t category) {
    Lock lock(conn_);
    std::vector<MessageRecord> out;
    // At most the ten newest received messages that still carry the mention flag.
    Statement st(conn_,
                 "SELECT id,content,read_status,receive_time,send_time,clazz_name,sender_id,extra_content,"
                 "extra_column5,extra_column4,delete_time FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND "
                 "extra_column3=1 AND message_direction=1 ORDER BY send_time DESC LIMIT 10");
    st.bind(target, category);
    while (st.row()) {
        MessageRecord& r = out.emplace_back();
        read_message_columns(st,
                             {C::kId, C::kContent, C::kReadStatus, C::kReceiveTime, C::kSendTime, C::kObjectName,
                              C::kSenderId, C::kExtraContent, C::kUid, C::kExtra, C::kDeleteTime},
                             &r);
        r.target_id = target;
        r.category = category;
        r.direction = kDirectionReceived;
        r.mentioned = 1;
    }
    return out;
}

std::vector<MessageRecord> MessageStore::history(const std::string& target, int32_t category,
                                                 const std::vector<std::string>& object_names, int64_t time,
                                                 int32_t count, bool older) {
    Lock lock(conn_);
    std::vector<MessageRecord> out;
    if (!conn_.is_open_l()) return out;
    // Time 0 when paging older starts just past the newest message. Example: newest send_time 5000
    // gives 5001, so send_time<5001 includes it.
    if (time == 0 && older) time = newest_send_time_l(target, category, -1) + 1;
    std::vector<std::string> names;
    // Empty object names are dropped; when none remain, every object name matches.
    for (const std::string& n : object_names) {
        if (!n.empty()) names.push_back(n);
    }
    std::string sql =
        "SELECT id,content,message_direction,read_status,receive_time,send_time,clazz_name,send_status,sender_id,"
        "extra_content,extra_column5,extra_column4,delete_time FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? "
        "AND send_time";
    sql += older ? "<?" : ">?";
    // Object names are bound, so any text is matched literally.
    if (!names.empty()) sql += " AND clazz_name IN(" + parameter_list(names.size()) + ")";
    sql += " ORDER BY send_time ";
    sql += older ? "DESC" : "ASC";
    sql += " LIMIT ?";
    Statement st(conn_, sql);
    st.bind(target, category, time);
    for (const std::string& n : names) st.bind(n);
    // The limit is bound last, after the object names, matching the placeholder order of the built
    // statement.
    st.bind(count);
    while (st.row()) {
        MessageRecord& r = out.emplace_back();
        read_message_columns(st,
                             {C::kId, C::kContent, C::kDirection, C::kReadStatus, C::kReceiveTime, C::kSendTime,
                              C::kObjectName, C::kSendStatus, C::kSenderId, C::kExtraContent, C::kUid, C::kExtra,
                              C::kDeleteTime},
                             &r);
        r.target_id = target;
        r.category = category;
    }
    return out;
}

// ---- search -----------------------------------------------------------------------

int32_t MessageStore::search_count(const std::string& target, int32_t category, const std::string& keyword) {
    Lock lock(conn_);
    Statement st(conn_,
                 "SELECT COUNT(id) FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND extra_column6 " +
                     like_clause(keyword));
    return st.bind(target, category).row() ? st.int32(0) : 0;
}

std::vector<MessageRecord> MessageStore::search(const std::string& target, int32_t category,
                                                const std::string& keyword, int64_t time, int32_t count) {
    Lock lock(conn_);
    std::vector<MessageRecord> out;
    std::string sql =
        "SELECT id,message_direction,read_status,receive_time,send_time,clazz_name,content,send_status,sender_id,"
        "extra_content,extra_column5,extra_column4,delete_time FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? ";
    // A time of 0 or below searches all messages; a count below 1 returns every match.
    if (time > 0) sql += "AND send_time<? ";
    sql += "AND extra_column6 " + like_clause(keyword) + " ORDER BY send_time DESC";
    if (count >= 1) sql += " LIMIT ?";
    Statement st(conn_, sql);
    st.bind(target, category);
    if (time > 0) st.bind(time);
    if (count >= 1) st.bind(count);
    while (st.row()) {
        MessageRecord& r = out.emplace_back();
        read_message_columns(st,
                             {C::kId, C::kDirection, C::kReadStatus, C::kReceiveTime, C::kSendTime, C::kObjectName,
                              C::kContent, C::kSendStatus, C::kSenderId, C::kExtraContent, C::kUid, C::kExtra,
                              C::kDeleteTime},
                             &r);
        r.target_id = target;
        r.category = category;
    }
    return out;
}

std::vector<ConversationMatch> MessageStore::search_conversations(const std::vector<int32_t>& categories,
                                                                  const std::vector<std::string>& object_names,
                                                                  const std::string& keyword) {
    Lock lock(conn_);
    conversations_.conn_.assert_held();
    std::vector<ConversationMatch> out;
    if (!conn_.is_open_l()) return out;
    std::vector<std::string> names;
    for (const std::string& n : object_names) {
        if (!n.empty()) names.push_back(n);
    }
    // Only categories 1 to 99 enter the list; matches are grouped per conversation with their
    // count in column 2.
    std::string sql =
        "SELECT target_id,category_id,COUNT(id),id,content,clazz_name,sender_id,message_direction,read_status,"
        "send_status,receive_time,send_time,extra_column5,delete_time FROM ZCT_MESSAGE WHERE category_id IN(" +
        decimal_list(categories, [](int32_t c) { return c >= 1 && c <= 99; }) + ") AND ";
    if (!names.empty()) sql += "clazz_name IN(" + parameter_list(names.size()) + ") AND ";
    sql += "extra_column6 " + like_clause(keyword) + " GROUP BY target_id,category_id ORDER BY send_time DESC";
    std::vector<ConversationMatch> hits;
    {
        Statement st(conn_, sql);
        for (const std::string& n : names) st.bind(n);
        while (st.row()) {
            ConversationMatch& hit = hits.emplace_back();
            hit.match_count = st.int32(2);
            // kSkip passes over the COUNT column, already read into match_count.
            read_message_columns(st,
                                 {C::kTargetId, C::kCategory, C::kSkip, C::kId, C::kContent, C::kObjectName,
                                  C::kSenderId, C::kDirection, C::kReadStatus, C::kSendStatus, C::kReceiveTime,
                                  C::kSendTime, C::kUid, C::kDeleteTime},
                                 &hit.message);
        }
    }
    // The search statement is finished in its own scope before these conversation lookups run; a
    // match whose conversation is missing is logged and dropped.
    for (ConversationMatch& hit : hits) {
        if (!conversations_.get_conversation_l(hit.message.target_id, hit.message.category, &hit.conversation)) {
            zc_log1(ZC_LOG_REASON("search_conversation") "not found:%s,%d", hit.message.target_id.c_str(),
                    hit.message.category);
            continue;
        }
        out.push_back(std::move(hit));
    }
    return out;
}

// ---- deletion -----------------------------------------------------------------------

bool MessageStore::delete_messages(const std::vector<int32_t>& ids) {
    conversations_.conn_.assert_held();
    const std::string list = id_list(ids);
    // An id list with no positive id fails before the lock is taken.
    if (list.empty()) return false;
    Lock lock(conn_);
    if (!conn_.is_open_l()) return false;
    conn_.begin_l();
    using Key = std::pair<std::string, int32_t>;
    // Per conversation: how many removed rows were counted unread, and the sum of their mention
    // flags.
    std::map<Key, std::pair<int32_t, int32_t>> counters;  // unread, mentions
    std::set<Key> lost_latest;
    {
        Statement st(conn_,
                     "SELECT target_id,category_id,extra_column1,extra_column3,send_time FROM ZCT_MESSAGE WHERE id IN(" +
                         list + ")");
        while (st.row()) {
            auto& c = counters[Key(st.text(0), st.int32(1))];
            if (st.int32(2) == 0) c.first += 1;
            c.second += st.int32(3);
        }
    }
    {
        // Conversations whose latest message is being deleted are found before the delete, while
        // the ids still exist.
        Statement st(conn_, "SELECT target_id,category_id FROM ZCT_CONVERSATION WHERE latest_msgid IN(" + list + ")");
        while (st.row()) lost_latest.emplace(st.text(0), st.int32(1));
    }
    bool ok = false;
    {
        Statement st(conn_, "DELETE FROM ZCT_MESSAGE WHERE id IN(" + list + ")");
        ok = st.done();
    }
    if (ok) {
        for (const auto& c : counters) {
            // Only conversations that lose at least one counted-unread row get their counters
            // adjusted.
            if (c.second.first > 0) conversations_.add_to_counters_l(c.first.first, c.first.second, c.second.first, c.second.second);
        }
        // The newest remaining message by send_time becomes the latest; an emptied conversation
        // gets -1 and time 0.
        for (const Key& k : lost_latest) {
            Statement st(conn_,
                         "SELECT id,send_time FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? ORDER BY send_time "
                         "DESC LIMIT 1");
            if (st.bind(k.first, k.second).row()) {
                conversations_.set_latest_l(k.first, k.second, st.int32(0), st.int64(1));
            } else {
                conversations_.set_latest_l(k.first, k.second, -1, 0);
            }
        }
    }
    // The commit runs even after a failed delete; the result reports only the delete.
    conn_.commit_l();
    return ok;
}

bool MessageStore::delete_conversation_messages(const std::string& target, int32_t category) {
    Lock lock(conn_);
    return delete_conversation_messages_l(target, category);
}

bool MessageStore::delete_conversation_messages_l(const std::string& target, int32_t category) {
    conversations_.conn_.assert_held();
    if (!conn_.is_open_l()) return false;
    Statement st(conn_, "DELETE FROM ZCT_MESSAGE WHERE target_id=? AND category_id=?");
    if (!st.bind(target, category).done()) return false;
    // The emptied conversation keeps no latest message, and its counters are zeroed with the
    // current time.
    conversations_.set_latest_l(target, category, -1, 0);
    conversations_.zero_counters_l(target, category, clock().now_ms());
    return true;
}

bool MessageStore::delete_older_than(int32_t threshold, const std::vector<GroupTrimEntry>& entries) {
    Lock lock(conn_);
    // Deletes the group messages older than each entry's first time; step failures are not
    // reported.
    Statement st(conn_, "DELETE FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND send_time<?");
    if (!st.ok()) return false;
    for (const GroupTrimEntry& e : entries) {
        // Only groups holding at least threshold messages are trimmed. Example: threshold 100
        // trims an entry of 150 and keeps one of 99.
        if (e.count < threshold) continue;
        st.bind(e.group_id, static_cast<int32_t>(kCategoryGroup), e.first_time).step();
        st.reset();
    }
    return true;
}

// ---- batch operations of the sync intake --------------------------------------------

bool MessageStore::uid_exists(const std::string& uid) {
    Lock lock(conn_);
    Statement st(conn_, "SELECT 1 FROM ZCT_MESSAGE WHERE extra_column5=? LIMIT 1");
    return st.bind(uid).row();
}

std::vector<std::string> MessageStore::uids_present(const std::vector<std::string>& uids) {
    Lock lock(conn_);
    std::vector<std::string> out;
    // The uids are bound, not spliced, so any text is matched literally.
    for (size_t start = 0; start < uids.size(); start += kUidsPerQuery) {
        const size_t n = std::min(kUidsPerQuery, uids.size() - start);
        Statement st(conn_,
                     "SELECT extra_column5 FROM ZCT_MESSAGE WHERE extra_column5 IN(" + parameter_list(n) + ")");
        // A failed prepare stops the loop and returns the uids found so far.
        if (!st.ok()) break;
        // The uids vector outlives the statement, so its texts are bound without a copy.
        for (size_t i = 0; i < n; ++i) st.bind(Statement::Borrowed{uids[start + i]});
        while (st.row()) out.push_back(st.text(0));
    }
    return out;
}

int32_t MessageStore::find_own_copy_l(const std::string& target, int32_t category, int64_t echoed_send_time,
                                      const std::string& sender, const std::string& content,
                                      const std::set<int32_t>& taken) {
    // Rows come in id order; a row in taken is passed over.
    Statement st(conn_, kFindOwnCopy);
    st.bind(target, category, echoed_send_time, sender);
    int32_t first = 0;
    while (st.row()) {
        const int32_t id = st.int32(0);
        if (taken.count(id)) continue;
        // Several rows of one millisecond: the one with the same content.
        if (st.text(1) == content) return id;
        if (first == 0) first = id;
    }
    // With no matching content the first untaken row answers, and 0 means no candidate at all.
    return first;
}

int32_t MessageStore::find_own_copy(const std::string& target, int32_t category, int64_t echoed_send_time,
                                    const std::string& sender, const std::string& content) {
    Lock lock(conn_);
    return find_own_copy_l(target, category, echoed_send_time, sender, content, {});
}

bool MessageStore::find_own_copies(std::vector<OwnCopyLookup>& lookups) {
    Lock lock(conn_);
    // A row answers one copy only. Example: rows 7 (A) and 8 (B) in one millisecond with copies B
    // then A give B row 8 by content, then A row 7.
    std::set<int32_t> taken;  // one row answers one copy
    for (OwnCopyLookup& l : lookups) {
        l.row_id = find_own_copy_l(l.target_id, l.category, l.msg_cuid, l.sender_id, l.content, taken);
        if (l.row_id > 0) taken.insert(l.row_id);
    }
    // True when at least one lookup found its row; unmatched lookups keep row id 0.
    return !taken.empty();
}

void MessageStore::confirm_own_copies(const std::vector<OwnCopyLookup>& lookups) {
    Lock lock(conn_);
    Statement st(conn_, kConfirmOwnCopy);
    if (!st.ok()) return;
    for (const OwnCopyLookup& l : lookups) {
        // Lookups without a row are skipped; the statement is reset between rows so it can be
        // bound again.
        if (l.row_id <= 0) continue;
        st.bind(l.uid, l.send_time, l.row_id).step();
        st.reset();
    }
}

bool MessageStore::insert_batch(const std::vector<MessageRecord*>& records) {
    Lock lock(conn_);
    if (!conn_.is_open_l()) return false;
    // No begin or commit runs here; the records are written inside whatever transaction the caller
    // holds.
    Statement st(conn_, kInsertMessage);
    if (!st.ok()) {
        zc_log1(ZC_LOG_REASON("save_msg") "prepare error:%d", st.prepare_rc());
        return false;
    }
    bool all = true;
    for (MessageRecord* r : records) {
        // A record that already has an id of 0 or more is skipped, so a batch can be passed again.
        if (!r || r->message_id >= 0) continue;
        // A record not meant to be stored is marked handled with id 0 and written nowhere.
        if (!r->persisted) {
            r->message_id = 0;
            continue;
        }
        // The records outlive the statement's use of them: their texts are
        // bound without a copy.
        using B = Statement::Borrowed;
        st.bind(B{r->target_id}, r->category, B{r->object_name}, B{r->sender_id}, B{r->content}, r->direction,
                r->read_status, r->send_status, r->receive_time, r->send_time, 1 - r->counts_unread,
                B{r->message_uid}, r->mentioned, B{r->search_text}, B{r->source}, r->msg_cuid);
        if (st.step() != SQLITE_DONE) {
            // The engine may have rolled the whole transaction back (a full
            // disk does): nothing more may be written outside it.
            all = false;
            break;
        }
        // The record learns its new row id, narrowed to 32 bits like every message id here.
        r->message_id = static_cast<int32_t>(sqlite3_last_insert_rowid(conn_.handle_l()));
        st.rebind();
    }
    // False as soon as one insert fails; the records after it keep their negative ids.
    return all;
}

// ---- client sequence numbers ------------------------------------------------------------

int64_t MessageStore::last_sent_cuid(const std::string& target, int32_t category) {
    Lock lock(conn_);
    Statement st(conn_, kSeedCuid);
    return st.bind(target, category).row() ? st.int64(0) : 0;
}

int64_t MessageStore::cuid_of(int32_t id) {
    Lock lock(conn_);
    Statement st(conn_, "SELECT msg_cuid FROM ZCT_MESSAGE WHERE id=?");
    // 0 when the row is missing or has no cuid.
    return st.bind(id).row() ? st.int64(0) : 0;
}

int64_t MessageStore::next_cuid(const std::string& target, int32_t category) {
    bool unseeded;
    {
        MutexLock lock(cuid_mutex_);
        // cuid_last_ is shared by all conversations, so only the first call after a reset seeds
        // it, from that call's conversation.
        unseeded = cuid_last_ == 0;
    }
    // The seed is read without the generator lock, so a thread inside a
    // transaction never waits on the generator while another waits on it.
    const int64_t seed = unseeded ? last_sent_cuid(target, category) : 0;
    MutexLock lock(cuid_mutex_);
    // Another thread may have seeded meanwhile; the seed is used only while the generator is still
    // unseeded.
    if (cuid_last_ == 0) cuid_last_ = seed;
    // The millisecond clock shifted by 10 bits with a 10-bit counter below it. Example: 1000 ms
    // and counter 5 give 1024005.
    int64_t candidate = (clock().now_ms() << 10) | cuid_counter_;
    // The counter wraps from 1023 back to 0.
    cuid_counter_ = (cuid_counter_ + 1) & 1023;
    // Values never repeat or fall: when the last value was 1024010, the candidate 1024005 becomes
    // 1024011.
    if (cuid_last_ >= candidate) candidate = cuid_last_ + 1;
    cuid_last_ = candidate;
    return candidate;
}

void MessageStore::reset_cuid() {
    MutexLock lock(cuid_mutex_);
    // The next call reseeds from the stored messages of its conversation.
    cuid_last_ = 0;
    cuid_counter_ = 0;
}

}  // namespace ZeltCloud
