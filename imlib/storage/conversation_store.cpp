// Conversation store of ImDatabase: rows of ZCT_CONVERSATION, their latest
// message and unread/mention counters, lists, totals and per-conversation
// settings.
#include <algorithm>
#include <utility>

#include "clock/clock.h"
#include "imlib/base/categories.h"
#include "imlib/base/log.h"
#include "imlib/storage/im_database.h"
#include "imlib/storage/sql_lists.h"
#include "imlib/storage/statement.h"

namespace ZeltCloud {

namespace {

const char kListColumns[] =
    "SELECT target_id,category_id,conversation_title,draft_message,is_top,last_time,extra_column5,extra_column1,"
    "unread_count,mention_count,block_status,latest_msgid,top_time FROM ZCT_CONVERSATION";
const char kReceiptObjectName[] = "ZC:RcNtf";

void compute_display_time(ConversationRecord* c) {
    c->display_time = c->has_latest ? c->latest_message.send_time : c->last_time;
    if (c->top_time > c->display_time) c->display_time = c->top_time;
}

}  // namespace

bool ImDatabase::conversation_exists(const std::string& target, int32_t category) {
    Lock lock(*this);
    return conversation_exists_l(target, category);
}

bool ImDatabase::conversation_exists_l(const std::string& target, int32_t category) {
    Statement st(*this, "SELECT 1 FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=? LIMIT 1");
    return st.bind(target, category).row();
}

bool ImDatabase::create_conversation(const std::string& target, int32_t category, int64_t time, int32_t row_id,
                                     int32_t counts_unread, int32_t mentioned) {
    Lock lock(*this);
    return create_conversation_l(target, category, time, row_id, counts_unread, mentioned);
}

bool ImDatabase::create_conversation_l(const std::string& target, int32_t category, int64_t time, int32_t row_id,
                                       int32_t counts_unread, int32_t mentioned) {
    Statement st(*this,
                 "INSERT INTO ZCT_CONVERSATION(target_id,category_id,last_time,conversation_title,block_status,"
                 "unread_count,mention_count,latest_msgid) VALUES(?,?,?,?,?,?,?,?)");
    const int64_t last_time = time != 0 ? time : clock().now_ms();
    return st.bind(target, category, last_time, std::string(), 0, counts_unread, mentioned, row_id).done();
}

void ImDatabase::conversation_takes_news(const ConversationNews& news) {
    Lock lock(*this);
    conversation_takes_news_l(news);
}

void ImDatabase::conversation_takes_news_l(const ConversationNews& n) {
    if (conversation_exists_l(n.target_id, n.category)) {
        update_conversation_on_message_l(n.target_id, n.category, n.time, n.object_name, n.row_id, n.unread,
                                         n.mentions, n.from_history, n.local);
        return;
    }
    const bool account_rule = n.pull_accounts && is_account_category(n.category);
    if (account_rule && !account_exists_l(n.target_id, n.category)) {
        if (n.mark_unfollowed_read) mark_received_read_l(n.target_id, n.category, false, 0);
        return;
    }
    if (create_conversation_l(n.target_id, n.category, n.time, n.row_id, n.unread, n.mentions) && account_rule)
        refresh_account_titles_l();
}

void ImDatabase::update_conversation_on_message(const std::string& target, int32_t category, int64_t send_time,
                                                const std::string& object_name, int32_t row_id,
                                                int32_t counts_unread, int32_t mentioned, bool from_history,
                                                bool local) {
    Lock lock(*this);
    update_conversation_on_message_l(target, category, send_time, object_name, row_id, counts_unread, mentioned,
                                     from_history, local);
}

void ImDatabase::update_conversation_on_message_l(const std::string& target, int32_t category, int64_t send_time,
                                                  const std::string& object_name, int32_t row_id,
                                                  int32_t counts_unread, int32_t mentioned, bool from_history,
                                                  bool local) {
    if (!db_) return;
    int64_t last_time = 0;
    int32_t latest = -1;
    int32_t unread = 0;
    int32_t mention = 0;
    {
        Statement st(*this,
                     "SELECT last_time,latest_msgid,unread_count,mention_count FROM ZCT_CONVERSATION WHERE "
                     "target_id=? AND category_id=?");
        if (st.bind(target, category).row()) {
            last_time = st.int64(0);
            latest = st.int32(1);
            unread = st.int32(2);
            mention = st.int32(3);
        }
    }
    int64_t new_time;
    int32_t new_latest;
    if (send_time > last_time) {
        new_time = send_time;
        new_latest = row_id;
    } else {
        if (from_history && latest > 0) return;
        new_time = local ? last_time : send_time;
        new_latest = (object_name == kReceiptObjectName && latest > 0) ? latest : row_id;
    }
    Statement st(*this,
                 "UPDATE ZCT_CONVERSATION SET last_time=?,unread_count=?,mention_count=?,latest_msgid=? WHERE "
                 "target_id=? AND category_id=?");
    st.bind(new_time, unread + counts_unread, mention + mentioned, new_latest, target, category).step();
}

bool ImDatabase::set_latest(const std::string& target, int32_t category, int32_t row_id, int64_t time) {
    Lock lock(*this);
    return set_latest_l(target, category, row_id, time);
}

bool ImDatabase::set_latest_l(const std::string& target, int32_t category, int32_t row_id, int64_t time) {
    std::string sql = "UPDATE ZCT_CONVERSATION SET latest_msgid=?";
    if (row_id > 0) sql += ",last_time=?";
    sql += " WHERE target_id=? AND category_id=?";
    Statement st(*this, sql);
    st.bind(row_id);
    if (row_id > 0) st.bind(time);
    return st.bind(target, category).done();
}

// ---- reading conversations --------------------------------------------------------

bool ImDatabase::get_conversation(const std::string& target, int32_t category, ConversationRecord* out) {
    Lock lock(*this);
    return get_conversation_l(target, category, out);
}

bool ImDatabase::get_conversation_l(const std::string& target, int32_t category, ConversationRecord* out) {
    Statement st(*this,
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
    if (c.latest_message_id > 0) c.has_latest = get_message_l(c.latest_message_id, &c.latest_message);
    compute_display_time(&c);
    *out = std::move(c);
    return true;
}

std::vector<ConversationRecord> ImDatabase::read_conversation_list_l(const std::string& sql, bool bind_time,
                                                                     int64_t time, bool bind_count, int32_t count) {
    std::vector<ConversationRecord> out;
    std::vector<int32_t> latest_ids;
    {
        Statement st(*this, sql);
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
    std::sort(owners.begin(), owners.end());
    read_messages_l(latest_ids, [&](int32_t id) -> MessageRecord* {
        auto it = std::lower_bound(owners.begin(), owners.end(), std::make_pair(id, size_t{0}));
        if (it == owners.end() || it->first != id) return nullptr;
        ConversationRecord& c = out[it->second];
        if (c.has_latest) return nullptr;  // each message is the latest of one conversation
        c.has_latest = true;
        return &c.latest_message;
    });
    for (ConversationRecord& c : out) compute_display_time(&c);
    return out;
}

std::vector<ConversationRecord> ImDatabase::list_conversations(const std::vector<int32_t>& categories) {
    Lock lock(*this);
    std::string sql = kListColumns;
    if (!categories.empty()) sql += " WHERE category_id IN(" + decimal_list(categories) + ")";
    sql += " ORDER BY is_top DESC";
    return read_conversation_list_l(sql, false, 0, false, 0);
}

std::vector<ConversationRecord> ImDatabase::list_conversations_page(const std::vector<int32_t>& categories,
                                                                    int64_t time, int32_t count,
                                                                    bool include_pinned) {
    Lock lock(*this);
    std::string sql = std::string(kListColumns) + " WHERE category_id IN(" + decimal_list(categories) + ")";
    bool bind_time = false;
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

int32_t ImDatabase::unread_count(const std::string& target, int32_t category) {
    Lock lock(*this);
    Statement st(*this,
                 "SELECT IFNULL(SUM(unread_count),0) FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=?");
    return st.bind(target, category).row() ? st.int32(0) : -1;
}

int32_t ImDatabase::total_unread(const std::vector<int32_t>& categories, bool include_blocked) {
    Lock lock(*this);
    std::string sql = "SELECT IFNULL(SUM(unread_count),0) FROM ZCT_CONVERSATION WHERE";
    if (!include_blocked) sql += " block_status!=100 AND";
    sql += " category_id IN(" + decimal_list(categories) + ")";
    Statement st(*this, sql);
    return st.row() ? st.int32(0) : -1;
}

int32_t ImDatabase::unread_of(const std::vector<std::pair<std::string, int32_t>>& conversations) {
    Lock lock(*this);
    std::string terms;
    std::vector<const std::string*> targets;
    for (const auto& c : conversations) {
        if (c.second < 1 || c.second > 99) continue;
        if (!terms.empty()) terms += " OR ";
        // The target id is bound: a quote in it cannot change the statement.
        terms += "(target_id=? AND category_id=" + std::to_string(c.second) + ")";
        targets.push_back(&c.first);
    }
    if (terms.empty()) return 0;
    Statement st(*this, "SELECT IFNULL(SUM(unread_count),0) FROM ZCT_CONVERSATION WHERE (" + terms + ")");
    for (const std::string* t : targets) st.bind(*t);
    return st.row() ? st.int32(0) : -1;
}

bool ImDatabase::clear_unread(const std::string& target, int32_t category) {
    Lock lock(*this);
    if (!db_) return false;
    begin_l();
    const int64_t newest = newest_send_time_l(target, category, 1);
    bool ok = mark_received_read_l(target, category, false, 0);
    if (ok) ok = zero_counters_l(target, category, newest);
    commit_l();
    return ok;
}

bool ImDatabase::zero_counters_l(const std::string& target, int32_t category, int64_t read_time) {
    Statement st(*this,
                 "UPDATE ZCT_CONVERSATION SET unread_count=0,mention_count=0,read_time=? WHERE target_id=? AND "
                 "category_id=?");
    return st.bind(read_time, target, category).done();
}

bool ImDatabase::recount_after_read(const std::string& target, int32_t category, int64_t read_time) {
    Lock lock(*this);
    return recount_after_read_l(target, category, read_time);
}

bool ImDatabase::recount_after_read_l(const std::string& target, int32_t category, int64_t read_time) {
    Statement count(*this,
                    "SELECT IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0),IFNULL(SUM(extra_column3),0) "
                    "FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND send_time>? AND extra_column1=0 AND "
                    "message_direction=1");
    if (!count.bind(target, category, read_time).row()) return false;
    Statement st(*this,
                 "UPDATE ZCT_CONVERSATION SET unread_count=?,mention_count=?,read_time=? WHERE target_id=? AND "
                 "category_id=?");
    return st.bind(count.int32(0), count.int32(1), read_time, target, category).done();
}

bool ImDatabase::add_to_counters(const std::string& target, int32_t category, int32_t unread_delta,
                                 int32_t mention_delta) {
    Lock lock(*this);
    return add_to_counters_l(target, category, unread_delta, mention_delta);
}

bool ImDatabase::add_to_counters_l(const std::string& target, int32_t category, int32_t unread_delta,
                                   int32_t mention_delta) {
    if (unread_delta == 0) return true;
    std::string sql = "UPDATE ZCT_CONVERSATION SET unread_count=unread_count";
    sql += unread_delta < 0 ? "+1" : "-" + std::to_string(unread_delta);
    if (mention_delta > 0) sql += ",mention_count=mention_count-" + std::to_string(mention_delta);
    sql += " WHERE target_id=? AND category_id=?";
    Statement st(*this, sql);
    return st.bind(target, category).done();
}

// ---- per-conversation settings -----------------------------------------------------------

bool ImDatabase::set_top(const std::string& target, int32_t category, bool top) {
    Lock lock(*this);
    if (conversation_exists_l(target, category)) {
        Statement st(*this, "UPDATE ZCT_CONVERSATION SET is_top=? WHERE target_id=? AND category_id=?");
        return st.bind(top, target, category).done();
    }
    if (!top) return false;
    Statement st(*this,
                 "INSERT INTO ZCT_CONVERSATION(is_top,last_time,target_id,category_id,block_status,unread_count,"
                 "mention_count,latest_msgid) VALUES(?,?,?,?,?,?,?,?)");
    return st.bind(1, clock().now_ms(), target, category, 0, 0, 0, -1).done();
}

std::string ImDatabase::get_draft(const std::string& target, int32_t category) {
    Lock lock(*this);
    Statement st(*this, "SELECT draft_message FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=?");
    return st.bind(target, category).row() ? st.text(0) : std::string();
}

bool ImDatabase::set_draft(const std::string& target, int32_t category, const std::string& draft) {
    Lock lock(*this);
    const int64_t now = clock().now_ms();
    if (conversation_exists_l(target, category)) {
        std::string sql = "UPDATE ZCT_CONVERSATION SET draft_message=?";
        if (!draft.empty()) sql += ",top_time=?";
        sql += " WHERE target_id=? AND category_id=?";
        Statement st(*this, sql);
        st.bind(draft);
        if (!draft.empty()) st.bind(now);
        return st.bind(target, category).done();
    }
    if (draft.empty()) return false;
    Statement st(*this,
                 "INSERT INTO ZCT_CONVERSATION(draft_message,top_time,target_id,category_id,last_time,block_status,"
                 "unread_count,mention_count,latest_msgid) VALUES(?,?,?,?,?,?,?,?,?)");
    return st.bind(draft, now, target, category, now, 0, 0, 0, -1).done();
}

bool ImDatabase::set_hidden(const std::string& target, int32_t category, int32_t hidden) {
    Lock lock(*this);
    Statement st(*this, "UPDATE ZCT_CONVERSATION SET extra_column1=? WHERE target_id=? AND category_id=?");
    return st.bind(hidden, target, category).done();
}

bool ImDatabase::set_block_status(const std::string& target, int32_t category, int32_t status) {
    Lock lock(*this);
    Statement st(*this, "UPDATE ZCT_CONVERSATION SET block_status=? WHERE target_id=? AND category_id=?");
    return st.bind(status, target, category).done();
}

bool ImDatabase::set_receipt_status(const std::string& target, int32_t category, int32_t status,
                                    const std::string& data) {
    Lock lock(*this);
    Statement st(*this,
                 "UPDATE ZCT_CONVERSATION SET extra_column2=?,extra_column4=? WHERE target_id=? AND category_id=?");
    return st.bind(status, data, target, category).done();
}

int64_t ImDatabase::conversation_time_l(const char* column, const std::string& target, int32_t category) {
    Statement st(*this, std::string("SELECT ") + column + " FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=?");
    return st.bind(target, category).row() ? st.int64(0) : 0;
}

int64_t ImDatabase::get_read_time(const std::string& target, int32_t category) {
    Lock lock(*this);
    return conversation_time_l("read_time", target, category);
}

bool ImDatabase::set_read_time(const std::string& target, int32_t category, int64_t time) {
    Lock lock(*this);
    Statement st(*this, "UPDATE ZCT_CONVERSATION SET read_time=? WHERE target_id=? AND category_id=?");
    return st.bind(time, target, category).done();
}

int64_t ImDatabase::get_receipt_time(const std::string& target, int32_t category) {
    Lock lock(*this);
    return conversation_time_l("receipt_time", target, category);
}

bool ImDatabase::set_receipt_time(const std::string& target, int32_t category, int64_t time) {
    Lock lock(*this);
    Statement st(*this, "UPDATE ZCT_CONVERSATION SET receipt_time=? WHERE target_id=? AND category_id=?");
    return st.bind(time, target, category).done();
}

// ---- removal -----------------------------------------------------------------------------

bool ImDatabase::remove_conversation(const std::string& target, int32_t category) {
    Lock lock(*this);
    return remove_conversation_l(target, category);
}

bool ImDatabase::remove_conversation_l(const std::string& target, int32_t category) {
    Statement st(*this, "DELETE FROM ZCT_CONVERSATION WHERE target_id=? AND category_id=?");
    if (!st.bind(target, category).done()) return false;
    // The row is gone, so its read time reads as 0: every counted unread
    // message of the conversation becomes read.
    mark_received_read_l(target, category, false, 0);
    return true;
}

bool ImDatabase::clear_categories(const std::vector<int32_t>& categories) {
    const std::string list = decimal_list(categories);
    Lock lock(*this);
    if (!db_) return false;
    begin_l();
    bool ok = false;
    {
        Statement st(*this, "DELETE FROM ZCT_CONVERSATION WHERE category_id IN(" + list + ")");
        if (st.done()) {
            Statement msgs(*this, "DELETE FROM ZCT_MESSAGE WHERE category_id IN(" + list + ")");
            ok = msgs.done();
        }
    }
    commit_l();
    return ok;
}

}  // namespace ZeltCloud
