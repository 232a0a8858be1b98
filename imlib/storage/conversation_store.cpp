// ConversationStore: rows of ZCT_CONVERSATION, their latest message and
// unread/mention counters, lists, totals and per-conversation settings.
#include "imlib/storage/conversation_store.h"

#include <algorithm>
#include <utility>

#include "clock/clock.h"
#include "imlib/base/categories.h"
#include "imlib/base/log.h"
#include "imlib/storage/account_store.h"
#include "imlib/storage/message_store.h"
#include "imlib/storage/sql_lists.h"
#include "imlib/storage/statement.h"

namespace ZeltCloud {

namespace {

// The column order here fixes the indices 0 to 12 read in read_conversation_list_l; changing one
// means changing the other.
const char kListColumns[] =
    "SELECT target_id,category_id,conversation_title,draft_message,is_top,last_time,extra_column5,extra_column1,"
    "unread_count,mention_count,block_status,latest_msgid,top_time FROM ZCT_CONVERSATION";
// Messages with this object name do not displace an existing latest message when they are not
// newer (see apply_news_l).
const char kReceiptObjectName[] = "ZC:RcNtf";

// Uses the latest message's send time when it was loaded, else the row's last_time, then lifts it
// to top_time if that is later. Example: latest sent at 100 and top_time 150 give 150.
void compute_display_time(ConversationRecord* c) {
    c->display_time = c->has_latest ? c->latest_message.send_time : c->last_time;
    if (c->top_time > c->display_time) c->display_time = c->top_time;
}

}  // namespace

bool ConversationStore::conversation_exists(const std::string& target, int32_t category) {
    Lock lock(conn_);
    return conversation_exists_l(target, category);
}

bool ConversationStore::conversation_exists_l(const std::string& target, int32_t category) {
    // LIMIT 1 stops at the first match, since only existence is asked.
    Statement st(conn_, "SELECT 1 FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=? LIMIT 1");
    return st.bind(target, category).row();
}

bool ConversationStore::create_conversation(const std::string& target, int32_t category, int64_t time, int32_t row_id,
                                            int32_t counts_unread, int32_t mentioned) {
    Lock lock(conn_);
    return create_conversation_l(target, category, time, row_id, counts_unread, mentioned);
}

bool ConversationStore::create_conversation_l(const std::string& target, int32_t category, int64_t time, int32_t row_id,
                                              int32_t counts_unread, int32_t mentioned) {
    Statement st(conn_,
                 "INSERT INTO ZCT_CONVERSATION(target_id,category_id,last_time,conversation_title,block_status,"
                 "unread_count,mention_count,latest_msgid) VALUES(?,?,?,?,?,?,?,?)");
    // A time of 0 falls back to the current clock time, so a new row always has a usable
    // last_time.
    const int64_t last_time = time != 0 ? time : clock().now_ms();
    // The title starts empty and block_status 0, while the counters and the latest message id come
    // from the caller. The result is false when the insert does not complete.
    return st.bind(target, category, last_time, std::string(), 0, counts_unread, mentioned, row_id).done();
}

void ConversationStore::conversation_takes_news(const ConversationNews& news) {
    Lock lock(conn_);
    conversation_takes_news_l(news);
}

void ConversationStore::conversation_takes_news_l(const ConversationNews& n) {
    // The account and message stores share this connection lock; the asserts let the _l calls on
    // them pass the lock checker.
    accounts_.conn_.assert_held();
    messages_.conn_.assert_held();
    // The row's read serves as the existence check as well.
    ConversationTally tally;
    if (read_tally_l(n.target_id, n.category, &tally)) {
        apply_news_l(n.target_id, n.category, tally, n.time, n.object_name, n.row_id, n.unread, n.mentions,
                     n.from_history, n.local);
        return;
    }
    // This uses the news item's own pull_accounts flag. When it is set, an account-category
    // conversation is created only for a followed account. For an unfollowed one, the messages are
    // optionally marked read and no row is made.
    const bool account_rule = n.pull_accounts && is_account_category(n.category);
    if (account_rule && !accounts_.account_exists_l(n.target_id, n.category)) {
        if (n.mark_unfollowed_read) messages_.mark_received_read_l(n.target_id, n.category, false, 0);
        return;
    }
    // A newly created account conversation gets its title from the account name right away.
    if (create_conversation_l(n.target_id, n.category, n.time, n.row_id, n.unread, n.mentions) && account_rule)
        accounts_.refresh_account_titles_l();
}

void ConversationStore::update_conversation_on_message(const std::string& target, int32_t category, int64_t send_time,
                                                       const std::string& object_name, int32_t row_id,
                                                       int32_t counts_unread, int32_t mentioned, bool from_history,
                                                       bool local) {
    Lock lock(conn_);
    // With a closed database nothing is read or written.
    if (!conn_.is_open_l()) return;
    // A missing row reads as no latest message and no counters.
    ConversationTally tally;
    read_tally_l(target, category, &tally);
    // A missing row gives a zero tally, and the UPDATE in apply_news_l then matches no row, so
    // this method never creates a conversation.
    apply_news_l(target, category, tally, send_time, object_name, row_id, counts_unread, mentioned, from_history,
                 local);
}

bool ConversationStore::read_tally_l(const std::string& target, int32_t category, ConversationTally* out) {
    Statement st(conn_,
                 "SELECT last_time,latest_msgid,unread_count,mention_count FROM ZCT_CONVERSATION WHERE "
                 "target_id=? AND category_id=?");
    // On a missing row *out is left untouched, so callers pass a default tally.
    if (!st.bind(target, category).row()) return false;
    out->last_time = st.int64(0);
    out->latest = st.int32(1);
    out->unread = st.int32(2);
    out->mentions = st.int32(3);
    return true;
}

void ConversationStore::apply_news_l(const std::string& target, int32_t category, const ConversationTally& tally,
                                     int64_t send_time, const std::string& object_name, int32_t row_id,
                                     int32_t counts_unread, int32_t mentioned, bool from_history, bool local) {
    int64_t new_time;
    int32_t new_latest;
    // A message newer than the row's last_time becomes the latest and sets the time.
    if (send_time > tally.last_time) {
        new_time = send_time;
        new_latest = row_id;
    } else {
        // A history message never replaces an existing latest when it is not newer; returning here
        // also skips adding its counters.
        if (from_history && tally.latest > 0) return;
        // Otherwise a local message keeps the row's time, while any other one sets last_time to
        // its own send time. For example, last_time 200 and a non-local message at 150 give 150.
        new_time = local ? tally.last_time : send_time;
        new_latest = (object_name == kReceiptObjectName && tally.latest > 0) ? tally.latest : row_id;
    }
    Statement st(conn_,
                 "UPDATE ZCT_CONVERSATION SET last_time=?,unread_count=?,mention_count=?,latest_msgid=? WHERE "
                 "target_id=? AND category_id=?");
    // Counters are added, not replaced: a tally with 3 unread plus counts_unread 1 stores 4.
    st.bind(new_time, tally.unread + counts_unread, tally.mentions + mentioned, new_latest, target, category).step();
}

bool ConversationStore::set_latest(const std::string& target, int32_t category, int32_t row_id, int64_t time) {
    Lock lock(conn_);
    return set_latest_l(target, category, row_id, time);
}

bool ConversationStore::set_latest_l(const std::string& target, int32_t category, int32_t row_id, int64_t time) {
    std::string sql = "UPDATE ZCT_CONVERSATION SET latest_msgid=?";
    // Only a positive row id also moves last_time; an id of 0 or less (such as -1 for no latest)
    // changes the id alone.
    if (row_id > 0) sql += ",last_time=?";
    sql += " WHERE target_id=? AND category_id=?";
    Statement st(conn_, sql);
    st.bind(row_id);
    // Bind order must follow the placeholders as built: latest_msgid, then last_time when present,
    // then the key.
    if (row_id > 0) st.bind(time);
    return st.bind(target, category).done();
}

// ---- reading conversations --------------------------------------------------------

bool ConversationStore::get_conversation(const std::string& target, int32_t category, ConversationRecord* out) {
    Lock lock(conn_);
    return get_conversation_l(target, category, out);
}

bool ConversationStore::get_conversation_l(const std::string& target, int32_t category, ConversationRecord* out) {
    messages_.conn_.assert_held();
    Statement st(conn_,
                 "SELECT conversation_title,draft_message,is_top,last_time,extra_column5,extra_column1,unread_count,"
                 "mention_count,block_status,latest_msgid FROM ZCT_CONVERSATION WHERE target_id=? AND "
                 "category_id=?");
    if (!st.bind(target, category).row()) return false;
    ConversationRecord c;
    c.target_id = target;
    c.category = category;
    c.title = st.text(0);
    c.draft = st.text(1);
    c.is_top = st.int32(2);
    c.last_time = st.int64(3);
    c.extra = st.text(4);
    c.hidden = st.int32(5);
    c.unread_count = st.int32(6);
    c.mention_count = st.int32(7);
    c.block_status = st.int32(8);
    c.latest_message_id = st.int32(9);
    // has_latest stays false when the id is 0 or less or the message store cannot read that row,
    // and compute_display_time then falls back to last_time.
    if (c.latest_message_id > 0) c.has_latest = messages_.get_message_l(c.latest_message_id, &c.latest_message);
    compute_display_time(&c);
    *out = std::move(c);
    return true;
}

std::vector<ConversationRecord> ConversationStore::read_conversation_list_l(const std::string& sql,
                                                                            bool bind_time, int64_t time,
                                                                            bool bind_count, int32_t count) {
    messages_.conn_.assert_held();
    std::vector<ConversationRecord> out;
    std::vector<int32_t> latest_ids;
    {
        // The statement is scoped so it is finished before read_messages_l runs its own query on
        // the same connection.
        Statement st(conn_, sql);
        // Binds go in placeholder order: the time condition comes before LIMIT in the SQL built by
        // the callers.
        if (bind_time) st.bind(time);
        if (bind_count) st.bind(count);
        while (st.row()) {
            ConversationRecord& c = out.emplace_back();
            c.target_id = st.text(0);
            c.category = st.int32(1);
            c.title = st.text(2);
            c.draft = st.text(3);
            c.is_top = st.int32(4);
            c.last_time = st.int64(5);
            c.extra = st.text(6);
            c.hidden = st.int32(7);
            c.unread_count = st.int32(8);
            c.mention_count = st.int32(9);
            c.block_status = st.int32(10);
            c.latest_message_id = st.int32(11);
            c.top_time = st.int64(12);
            if (c.latest_message_id > 0) latest_ids.push_back(c.latest_message_id);
        }
    }
    // All latest messages in one query, each read straight into its
    // conversation: (row id, conversation) pairs sorted by id answer each row.
    std::vector<std::pair<int32_t, size_t>> owners;
    owners.reserve(latest_ids.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].latest_message_id > 0) owners.emplace_back(out[i].latest_message_id, i);
    }
    // Sorted pairs let lower_bound with (id, 0) find the first conversation owning an id. For
    // example, A with latest 7 and B with latest 3 give [(3,B),(7,A)], so row 7 is read into A.
    std::sort(owners.begin(), owners.end());
    messages_.read_messages_l(latest_ids, [&](int32_t id) -> MessageRecord* {
        auto it = std::lower_bound(owners.begin(), owners.end(), std::make_pair(id, size_t{0}));
        // Returning null makes read_messages_l skip a row no conversation asked for.
        if (it == owners.end() || it->first != id) return nullptr;
        ConversationRecord& c = out[it->second];
        if (c.has_latest) return nullptr;  // each message is the latest of one conversation
        c.has_latest = true;
        return &c.latest_message;
    });
    // Display times are computed only after the latest messages are in place, since they depend on
    // them.
    for (ConversationRecord& c : out) compute_display_time(&c);
    return out;
}

std::vector<ConversationRecord> ConversationStore::list_conversations(const std::vector<int32_t>& categories) {
    Lock lock(conn_);
    std::string sql = kListColumns;
    // An empty category list means every conversation; pinned ones come first.
    if (!categories.empty()) sql += " WHERE category_id IN(" + decimal_list(categories) + ")";
    sql += " ORDER BY is_top DESC";
    return read_conversation_list_l(sql, false, 0, false, 0);
}

std::vector<ConversationRecord> ConversationStore::list_conversations_page(const std::vector<int32_t>& categories,
                                                                           int64_t time, int32_t count,
                                                                           bool include_pinned) {
    Lock lock(conn_);
    std::string sql = std::string(kListColumns) + " WHERE category_id IN(" + decimal_list(categories) + ")";
    bool bind_time = false;
    // With include_pinned, pinned rows must be older than time while unpinned rows are not limited
    // by time. For example, with time 1000 a pinned row at 1200 is left out but an unpinned one at
    // 1200 is kept.
    if (include_pinned) {
        sql += " AND ((last_time<? AND is_top=1) OR is_top=0)";
        bind_time = true;
    } else if (time > 0) {
        sql += " AND last_time<? AND is_top=0";
        bind_time = true;
    }
    sql += " ORDER BY is_top DESC,last_time DESC LIMIT ?";
    return read_conversation_list_l(sql, bind_time, time, true, count);
}

// ---- unread totals and counters ---------------------------------------------------------

int32_t ConversationStore::unread_count(const std::string& target, int32_t category) {
    Lock lock(conn_);
    Statement st(conn_,
                 "SELECT IFNULL(SUM(unread_count),0) FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=?");
    // SUM always yields one row, so a missing conversation reads 0, and -1 means the query did not
    // step.
    return st.bind(target, category).row() ? st.int32(0) : -1;
}

int32_t ConversationStore::total_unread(const std::vector<int32_t>& categories, bool include_blocked) {
    Lock lock(conn_);
    std::string sql = "SELECT IFNULL(SUM(unread_count),0) FROM ZCT_CONVERSATION WHERE";
    // Conversations with block_status 100 are left out of the total unless include_blocked is set.
    if (!include_blocked) sql += " block_status!=100 AND";
    sql += " category_id IN(" + decimal_list(categories) + ")";
    Statement st(conn_, sql);
    return st.row() ? st.int32(0) : -1;
}

int32_t ConversationStore::unread_of(const std::vector<std::pair<std::string, int32_t>>& conversations) {
    Lock lock(conn_);
    std::string terms;
    std::vector<const std::string*> targets;
    for (const auto& c : conversations) {
        // Only categories 1 to 99 are used. The category is written into the SQL as a number, and
        // each target id is bound in the same order its term was added. For example,
        // [("a",1),("b",0),("c",3)] gives two terms bound to "a" and "c".
        if (c.second < 1 || c.second > 99) continue;
        if (!terms.empty()) terms += " OR ";
        // The target id is bound: a quote in it cannot change the statement.
        terms += "(target_id=? AND category_id=" + std::to_string(c.second) + ")";
        targets.push_back(&c.first);
    }
    // With no usable pairs the total is 0 and no query runs.
    if (terms.empty()) return 0;
    Statement st(conn_, "SELECT IFNULL(SUM(unread_count),0) FROM ZCT_CONVERSATION WHERE (" + terms + ")");
    for (const std::string* t : targets) st.bind(*t);
    return st.row() ? st.int32(0) : -1;
}

bool ConversationStore::clear_unread(const std::string& target, int32_t category) {
    Lock lock(conn_);
    messages_.conn_.assert_held();
    if (!conn_.is_open_l()) return false;
    conn_.begin_l();
    // The newest send time is read before the messages are marked, and it becomes the
    // conversation's read_time.
    const int64_t newest = messages_.newest_send_time_l(target, category, 1);
    bool ok = messages_.mark_received_read_l(target, category, false, 0);
    // The counters are zeroed only when the marking succeeded.
    if (ok) ok = zero_counters_l(target, category, newest);
    conn_.commit_l();
    return ok;
}

bool ConversationStore::zero_counters_l(const std::string& target, int32_t category, int64_t read_time) {
    Statement st(conn_,
                 "UPDATE ZCT_CONVERSATION SET unread_count=0,mention_count=0,read_time=? WHERE target_id=? AND "
                 "category_id=?");
    return st.bind(read_time, target, category).done();
}

bool ConversationStore::recount_after_read(const std::string& target, int32_t category, int64_t read_time) {
    Lock lock(conn_);
    return recount_after_read_l(target, category, read_time);
}

bool ConversationStore::recount_after_read_l(const std::string& target, int32_t category, int64_t read_time) {
    // Counts messages in direction 1 that are newer than read_time and have extra_column1 0. Given
    // that filter the first sum is a plain count, and the second sums extra_column3 as mentions.
    // For example, three such messages with extra_column3 1, 0 and 1 give unread 3 and mentions 2.
    Statement count(conn_,
                    "SELECT IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0),IFNULL(SUM(extra_column3),0) "
                    "FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND send_time>? AND extra_column1=0 AND "
                    "message_direction=1");
    if (!count.bind(target, category, read_time).row()) return false;
    Statement st(conn_,
                 "UPDATE ZCT_CONVERSATION SET unread_count=?,mention_count=?,read_time=? WHERE target_id=? AND "
                 "category_id=?");
    return st.bind(count.int32(0), count.int32(1), read_time, target, category).done();
}

bool ConversationStore::add_to_counters(const std::string& target, int32_t category, int32_t unread_delta,
                                        int32_t mention_delta) {
    Lock lock(conn_);
    return add_to_counters_l(target, category, unread_delta, mention_delta);
}

bool ConversationStore::add_to_counters_l(const std::string& target, int32_t category, int32_t unread_delta,
                                          int32_t mention_delta) {
    if (unread_delta == 0) return true;
    std::string sql = "UPDATE ZCT_CONVERSATION SET unread_count=unread_count";
    sql += unread_delta < 0 ? "+1" : "-" + std::to_string(unread_delta);
    if (mention_delta > 0) sql += ",mention_count=mention_count-" + std::to_string(mention_delta);
    sql += " WHERE target_id=? AND category_id=?";
    Statement st(conn_, sql);
    return st.bind(target, category).done();
}

// ---- per-conversation settings -----------------------------------------------------------

bool ConversationStore::set_top(const std::string& target, int32_t category, bool top) {
    Lock lock(conn_);
    // An existing row only has its flag changed.
    if (conversation_exists_l(target, category)) {
        Statement st(conn_, "UPDATE ZCT_CONVERSATION SET is_top=? WHERE target_id=? AND category_id=?");
        return st.bind(top, target, category).done();
    }
    // Unpinning a conversation that has no row creates nothing and answers false.
    if (!top) return false;
    Statement st(conn_,
                 "INSERT INTO ZCT_CONVERSATION(is_top,last_time,target_id,category_id,block_status,unread_count,"
                 "mention_count,latest_msgid) VALUES(?,?,?,?,?,?,?,?)");
    // A pinned but new row starts with the current time, zero counters and -1 for no latest
    // message.
    return st.bind(1, clock().now_ms(), target, category, 0, 0, 0, -1).done();
}

std::string ConversationStore::get_draft(const std::string& target, int32_t category) {
    Lock lock(conn_);
    Statement st(conn_, "SELECT draft_message FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=?");
    // A missing row reads as an empty draft.
    return st.bind(target, category).row() ? st.text(0) : std::string();
}

bool ConversationStore::set_draft(const std::string& target, int32_t category, const std::string& draft) {
    Lock lock(conn_);
    const int64_t now = clock().now_ms();
    if (conversation_exists_l(target, category)) {
        std::string sql = "UPDATE ZCT_CONVERSATION SET draft_message=?";
        // A non-empty draft also stamps top_time, which compute_display_time uses to lift the
        // conversation's display time; clearing the draft leaves top_time as it was.
        if (!draft.empty()) sql += ",top_time=?";
        sql += " WHERE target_id=? AND category_id=?";
        Statement st(conn_, sql);
        st.bind(draft);
        if (!draft.empty()) st.bind(now);
        return st.bind(target, category).done();
    }
    // An empty draft on a missing row creates nothing and answers false.
    if (draft.empty()) return false;
    Statement st(conn_,
                 "INSERT INTO ZCT_CONVERSATION(draft_message,top_time,target_id,category_id,last_time,block_status,"
                 "unread_count,mention_count,latest_msgid) VALUES(?,?,?,?,?,?,?,?,?)");
    // The new row gets the current time as both top_time and last_time, and -1 for no latest
    // message.
    return st.bind(draft, now, target, category, now, 0, 0, 0, -1).done();
}

bool ConversationStore::set_hidden(const std::string& target, int32_t category, int32_t hidden) {
    Lock lock(conn_);
    // extra_column1 is the column read back as the record's hidden value.
    Statement st(conn_, "UPDATE ZCT_CONVERSATION SET extra_column1=? WHERE target_id=? AND category_id=?");
    return st.bind(hidden, target, category).done();
}

bool ConversationStore::set_block_status(const std::string& target, int32_t category, int32_t status) {
    Lock lock(conn_);
    Statement st(conn_, "UPDATE ZCT_CONVERSATION SET block_status=? WHERE target_id=? AND category_id=?");
    return st.bind(status, target, category).done();
}

bool ConversationStore::set_receipt_status(const std::string& target, int32_t category, int32_t status,
                                           const std::string& data) {
    Lock lock(conn_);
    Statement st(conn_,
                 "UPDATE ZCT_CONVERSATION SET extra_column2=?,extra_column4=? WHERE target_id=? AND category_id=?");
    return st.bind(status, data, target, category).done();
}

int64_t ConversationStore::conversation_time_l(const char* column, const std::string& target, int32_t category) {
    // The column name is concatenated into the SQL, so only fixed names are passed here
    // ("read_time", "receipt_time"). A missing row reads 0.
    Statement st(conn_, std::string("SELECT ") + column + " FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=?");
    return st.bind(target, category).row() ? st.int64(0) : 0;
}

int64_t ConversationStore::get_read_time(const std::string& target, int32_t category) {
    Lock lock(conn_);
    return conversation_time_l("read_time", target, category);
}

bool ConversationStore::set_read_time(const std::string& target, int32_t category, int64_t time) {
    Lock lock(conn_);
    Statement st(conn_, "UPDATE ZCT_CONVERSATION SET read_time=? WHERE target_id=? AND category_id=?");
    return st.bind(time, target, category).done();
}

int64_t ConversationStore::get_receipt_time(const std::string& target, int32_t category) {
    Lock lock(conn_);
    return conversation_time_l("receipt_time", target, category);
}

bool ConversationStore::set_receipt_time(const std::string& target, int32_t category, int64_t time) {
    Lock lock(conn_);
    Statement st(conn_, "UPDATE ZCT_CONVERSATION SET receipt_time=? WHERE target_id=? AND category_id=?");
    return st.bind(time, target, category).done();
}

// ---- removal -----------------------------------------------------------------------------

bool ConversationStore::remove_conversation(const std::string& target, int32_t category) {
    Lock lock(conn_);
    return remove_conversation_l(target, category);
}

bool ConversationStore::remove_conversation_l(const std::string& target, int32_t category) {
    messages_.conn_.assert_held();
    Statement st(conn_, "DELETE FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=?");
    // If the delete does not finish, false is returned before any message is marked read.
    if (!st.bind(target, category).done()) return false;
    // The row is gone, so its read time reads as 0: every counted unread
    // message of the conversation becomes read.
    messages_.mark_received_read_l(target, category, false, 0);
    return true;
}

bool ConversationStore::clear_categories(const std::vector<int32_t>& categories) {
    // The category list is built before taking the lock, so the lock is not held while formatting
    // it.
    const std::string list = decimal_list(categories);
    Lock lock(conn_);
    if (!conn_.is_open_l()) return false;
    conn_.begin_l();
    bool ok = false;
    {
        // The inner scope finishes both statements before commit_l. Messages are deleted only when
        // the conversation delete finished, and ok reports both.
        Statement st(conn_, "DELETE FROM ZCT_CONVERSATION WHERE category_id IN(" + list + ")");
        if (st.done()) {
            Statement msgs(conn_, "DELETE FROM ZCT_MESSAGE WHERE category_id IN(" + list + ")");
            ok = msgs.done();
        }
    }
    conn_.commit_l();
    return ok;
}

void ConversationStore::set_pull_accounts(bool pull) {
    // pull_accounts_ is guarded by the connection's mutex, so it is set under that mutex.
    MutexLock lock(conn_.mutex());
    pull_accounts_ = pull;
}

void ConversationStore::recompute_all() {
    Lock lock(conn_);
    recompute_all_l();
}

void ConversationStore::recompute_all_l() {
    // Recomputes every conversation from its messages. latest_msgid becomes the newest message by
    // send time, or -1 when there is none.
    conn_.run_l("UPDATE ZCT_CONVERSATION SET latest_msgid=IFNULL((SELECT id FROM ZCT_MESSAGE m WHERE "
          "ZCT_CONVERSATION.target_id=m.target_id AND ZCT_CONVERSATION.category_id=m.category_id "
          "ORDER BY send_time DESC LIMIT 1),-1)");
    conn_.run_l("UPDATE ZCT_CONVERSATION SET mention_count=IFNULL((SELECT SUM(extra_column3) FROM ZCT_MESSAGE m WHERE "
          "ZCT_CONVERSATION.target_id=m.target_id AND ZCT_CONVERSATION.category_id=m.category_id),0)");
    // Unread here counts the messages with extra_column1 0 in either direction, unlike
    // recount_after_read_l, which also filters by direction and read_time.
    conn_.run_l("UPDATE ZCT_CONVERSATION SET unread_count=IFNULL((SELECT SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 "
          "END) FROM ZCT_MESSAGE m WHERE ZCT_CONVERSATION.target_id=m.target_id AND "
          "ZCT_CONVERSATION.category_id=m.category_id),0)");
    // block_status comes from the matching group or user row's block_push, and falls back to 0
    // when neither row exists.
    conn_.run_l("UPDATE ZCT_CONVERSATION SET block_status=IFNULL((SELECT g.block_push FROM ZCT_GROUP g WHERE "
          "ZCT_CONVERSATION.target_id=g.group_id AND ZCT_CONVERSATION.category_id=g.category_id UNION "
          "SELECT u.block_push FROM ZCT_USER u WHERE ZCT_CONVERSATION.target_id=u.user_id AND "
          "ZCT_CONVERSATION.category_id=u.category_id),0)");
}

}  // namespace ZeltCloud
