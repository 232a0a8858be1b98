// ConversationStore: rows of ZCT_CONVERSATION over the shared connection:
// their latest message and unread/mention counters, lists, totals and
// per-conversation settings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imlib/storage/store_base.h"
#include "imlib/storage/storage_records.h"

namespace ZeltCloud {

class MessageStore;
class AccountStore;

class ConversationStore : public StoreBase {
public:
    ConversationStore(StoreConnection& connection, MessageStore& messages, AccountStore& accounts)
        : StoreBase(connection), messages_(messages), accounts_(accounts) {}

    // Whether the client pulls the account list after connecting (decides
    // whether messages of unknown accounts get a conversation on save).
    void set_pull_accounts(bool pull);

    bool conversation_exists(const std::string& target, int32_t category);
    bool create_conversation(const std::string& target, int32_t category, int64_t time, int32_t row_id,
                             int32_t counts_unread, int32_t mentioned);
    void update_conversation_on_message(const std::string& target, int32_t category, int64_t send_time,
                                        const std::string& object_name, int32_t row_id, int32_t counts_unread,
                                        int32_t mentioned, bool from_history, bool local);
    // Brings the conversation of newly stored messages up to date: updates
    // the row, or creates it (unless the messages belong to an account the
    // user does not follow).
    void conversation_takes_news(const ConversationNews& news);
    bool set_latest(const std::string& target, int32_t category, int32_t row_id, int64_t time);
    bool get_conversation(const std::string& target, int32_t category, ConversationRecord* out);
    // Pinned first. An empty list selects every category.
    std::vector<ConversationRecord> list_conversations(const std::vector<int32_t>& categories);
    std::vector<ConversationRecord> list_conversations_page(const std::vector<int32_t>& categories, int64_t time,
                                                            int32_t count, bool include_pinned);
    int32_t unread_count(const std::string& target, int32_t category);
    int32_t total_unread(const std::vector<int32_t>& categories, bool include_blocked);
    int32_t unread_of(const std::vector<std::pair<std::string, int32_t>>& conversations);
    bool clear_unread(const std::string& target, int32_t category);
    bool recount_after_read(const std::string& target, int32_t category, int64_t read_time);
    // unread_delta -1 adds one unread message, N > 0 removes N (and
    // mention_delta mentions); 0 does nothing.
    bool add_to_counters(const std::string& target, int32_t category, int32_t unread_delta, int32_t mention_delta);
    bool set_top(const std::string& target, int32_t category, bool top);
    std::string get_draft(const std::string& target, int32_t category);
    bool set_draft(const std::string& target, int32_t category, const std::string& draft);
    bool set_hidden(const std::string& target, int32_t category, int32_t hidden);
    bool set_block_status(const std::string& target, int32_t category, int32_t status);
    bool set_receipt_status(const std::string& target, int32_t category, int32_t status, const std::string& data);
    int64_t get_read_time(const std::string& target, int32_t category);
    bool set_read_time(const std::string& target, int32_t category, int64_t time);
    int64_t get_receipt_time(const std::string& target, int32_t category);
    bool set_receipt_time(const std::string& target, int32_t category, int64_t time);
    // Removes the conversation; its messages stay, marked read.
    bool remove_conversation(const std::string& target, int32_t category);
    // Removes the conversations and messages of these categories.
    bool clear_categories(const std::vector<int32_t>& categories);
    // Latest message, mention count, unread count and block status of every
    // conversation from the message, group and account tables.
    void recompute_all();

private:
    friend class ImDatabase;
    friend class MessageStore;
    friend class AccountStore;

    bool conversation_exists_l(const std::string& target, int32_t category) REQUIRES(conn_.mutex());
    void conversation_takes_news_l(const ConversationNews& news) REQUIRES(conn_.mutex());
    bool create_conversation_l(const std::string& target, int32_t category, int64_t time, int32_t row_id,
                               int32_t counts_unread, int32_t mentioned) REQUIRES(conn_.mutex());
    // What a new message is weighed against: the row's last time, latest
    // message and counters.
    struct ConversationTally {
        int64_t last_time = 0;
        int32_t latest = -1;
        int32_t unread = 0;
        int32_t mentions = 0;
    };
    // False (and *out untouched) when the conversation has no row.
    bool read_tally_l(const std::string& target, int32_t category, ConversationTally* out) REQUIRES(conn_.mutex());
    // The new-message update of the row, against its tally.
    void apply_news_l(const std::string& target, int32_t category, const ConversationTally& tally, int64_t send_time,
                      const std::string& object_name, int32_t row_id, int32_t counts_unread, int32_t mentioned,
                      bool from_history, bool local) REQUIRES(conn_.mutex());
    bool set_latest_l(const std::string& target, int32_t category, int32_t row_id, int64_t time)
        REQUIRES(conn_.mutex());
    bool add_to_counters_l(const std::string& target, int32_t category, int32_t unread_delta,
                           int32_t mention_delta) REQUIRES(conn_.mutex());
    bool recount_after_read_l(const std::string& target, int32_t category, int64_t read_time) REQUIRES(conn_.mutex());
    bool zero_counters_l(const std::string& target, int32_t category, int64_t read_time) REQUIRES(conn_.mutex());
    int64_t conversation_time_l(const char* column, const std::string& target, int32_t category)
        REQUIRES(conn_.mutex());
    bool get_conversation_l(const std::string& target, int32_t category, ConversationRecord* out)
        REQUIRES(conn_.mutex());
    std::vector<ConversationRecord> read_conversation_list_l(const std::string& sql, bool bind_time, int64_t time,
                                                             bool bind_count, int32_t count) REQUIRES(conn_.mutex());
    bool remove_conversation_l(const std::string& target, int32_t category) REQUIRES(conn_.mutex());
    void recompute_all_l() REQUIRES(conn_.mutex());
    bool pull_accounts_l() const REQUIRES(conn_.mutex()) { return pull_accounts_; }

    MessageStore& messages_;
    AccountStore& accounts_;
    bool pull_accounts_ GUARDED_BY(conn_.mutex()) = false;
};

}  // namespace ZeltCloud
