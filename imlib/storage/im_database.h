// ImDatabase: the process-wide per-user SQLite database. It owns the single
// connection, creates and upgrades the schema on open, serialises access, and
// holds every message, conversation, setting, status and account operation.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imlib/base/types.h"
#include "imlib/storage/statement_cache.h"
#include "imlib/storage/storage_records.h"

namespace ZeltCloud {

class ImDatabase {
public:
    // The one instance, created on first use and never destroyed.
    static ImDatabase& instance();

    ImDatabase(const ImDatabase&) = delete;
    ImDatabase& operator=(const ImDatabase&) = delete;

    // ---- paths, open, close --------------------------------------------

    // Longest per-user directory and longest database path, in bytes.
    static constexpr size_t kMaxDirectoryBytes = 511;
    static constexpr size_t kMaxPathBytes = 255;

    // False for a user id that would leave the data root or name no folder:
    // empty, ".", "..", or holding "/", "\" or a NUL byte.
    static bool valid_user_id(const std::string& user_id);
    // data_root + app_key + "/" + user_id + "/" (data_root ends with a
    // separator); empty when the user id is refused or the result is longer
    // than kMaxDirectoryBytes.
    static std::string user_directory(const std::string& data_root, const std::string& app_key,
                                      const std::string& user_id);

    // Opens (creating and migrating as needed) the database "storage" in the
    // per-user directory, which the caller has created. journal_flag 0 selects
    // the write-ahead log, 1 the rollback journal. Every message still sending
    // becomes failed: the process that was sending it has ended. A second open
    // for the same user and file only fails the messages listed as being sent.
    // True when usable.
    bool open(const std::string& directory, const std::string& app_key, const std::string& user_id,
              int journal_flag = 0);
    void close();
    bool is_open() const;
    std::string user_id() const;
    std::string app_key() const;
    // Per-user directory + "storage"; empty when nothing was opened yet.
    std::string base_path() const;

    // ---- locking and statement helpers ---------------------------------

    // Holds the database lock. While another thread runs a transaction begun
    // with begin(), taking the lock waits until that transaction ends, so the
    // statements of other threads never join or get rolled back with it.
    // prepare/step/finalize/reset must be called while holding one.
    // Releasing the lock is the safe point at which a file found corrupt is
    // moved aside and replaced by a fresh one (outside any transaction).
    class Lock {
    public:
        explicit Lock(const ImDatabase& db);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        ImDatabase& db_;
        std::unique_lock<std::mutex> lock_;
    };

    // Compiles one statement, or hands out the kept one of the same text;
    // null (and *rc set) on failure. A corrupt or
    // foreign file (11, 26), reported here or by any step, refuses every
    // further statement and is moved aside at the next safe point.
    sqlite3_stmt* prepare(const std::string& sql, int* rc = nullptr);
    // Engine result code; -1 for a null statement.
    int step(sqlite3_stmt* statement, bool finalize_after);
    // Ends the use of a statement: it is reset and kept for the next prepare
    // of its text (finalized when the connection is gone or found corrupt).
    void finalize(sqlite3_stmt* statement);
    // Resets a statement re-used between rows and clears its bindings.
    int reset(sqlite3_stmt* statement);

    // These take the lock themselves.
    // Result code of the single step (or of the failed prepare; -1 when closed).
    int run(const std::string& sql);
    // First column of the first row; 0 when there is none (*ok false).
    int32_t read_integer(const std::string& sql, bool* ok = nullptr);
    bool table_exists(const std::string& name);
    // database_version of ZCT_VERSION; empty when the table is missing.
    std::string database_version();

    // A transaction. A second begin on another thread waits until commit; a
    // begin on the thread that already runs one nests inside it (only the
    // outermost commit ends it). A failed commit is rolled back.
    void begin();
    // True when the work is kept: the outermost commit succeeded, or an inner
    // commit left the transaction running. False when the outermost commit
    // failed and was rolled back, or when no transaction was running (closing
    // the database ended it, discarding its work).
    bool commit();

    // Sending messages (10) become failed (20): all of them, or only those
    // listed in ZCT_MESSAGE_TMP. ZCT_MESSAGE_TMP is emptied.
    void mark_unsent_as_failed(bool use_tmp_table);

    // Ends the running transaction without keeping its work.
    void rollback();
    // Engine result code of the last failed step or commit (0 when none).
    int last_error() const { return last_error_.load(); }
    // Counts the fresh files that replaced corrupt ones; whoever keeps state
    // derived from the stored data (sync times) starts again when it moves.
    uint64_t fresh_starts() const { return fresh_starts_.load(); }

    // Whether the client pulls the account list after connecting (decides
    // whether messages of unknown accounts get a conversation on save).
    void set_pull_accounts(bool pull);

    // ---- messages ---------------------------------------------------------

    // Stores one message. Uses target_id, category, object_name, sender_id,
    // content, direction, counts_unread (stored inverted), send_status,
    // receive_time, send_time, message_uid, msg_cuid, read_status, mentioned,
    // search_text and source of the record. Missing times are filled in from
    // the clock and delta_ms (local minus server time). Returns the row id, the
    // id of this device's own copy when the server echoes it back, or -1 for a
    // duplicate or a failure. The conversation follows the new message.
    // *write_failed (when given) tells a failure of storage from a duplicate.
    int32_t save_message(const MessageRecord& message, int64_t delta_ms, bool from_history, bool local,
                         bool* write_failed = nullptr);
    // Lists the row in ZCT_MESSAGE_TMP (message being sent). save_message
    // lists a local message saved as sending itself.
    void mark_sending(int32_t id);
    // Server answer to a send: sent (30) with uid and time, or failed (20) for
    // a send time of 0 or less.
    void send_result(int32_t id, int64_t send_time, const std::string& uid, const std::string& object_name);
    void confirm_own_copy(int32_t id, const std::string& uid, int64_t send_time);
    bool set_read_status(int32_t id, int32_t read_status);
    bool set_send_status(int32_t id, int32_t send_status);
    // A non-empty object name also replaces the type and clears search text
    // and mention flag.
    bool set_content(int32_t id, const std::string& content, const std::string& object_name);
    bool apply_read_receipt(const std::string& target, int32_t category, int64_t time);
    // Received messages after the conversation's read time become read.
    bool mark_received_read(const std::string& target, int32_t category);
    // Same, up to upper_time; the conversation is then recounted.
    bool mark_received_read_until(const std::string& target, int32_t category, int64_t upper_time);
    bool any_newer_message(const std::string& target, int32_t category, int64_t time);
    // mode 1: received only; 0: sent and acknowledged (30); other: any.
    int64_t newest_send_time(const std::string& target, int32_t category, int mode);
    int64_t send_time_of(int32_t id);
    bool get_message(int32_t id, MessageRecord* out);
    bool get_message_by_uid(const std::string& uid, MessageRecord* out);
    std::vector<MessageRecord> get_messages(const std::vector<int32_t>& ids);
    bool first_unread(const std::string& target, int32_t category, MessageRecord* out);
    std::vector<MessageRecord> mentions(const std::string& target, int32_t category);
    // Up to count messages before (older) or after time; time 0 with older
    // starts from the newest message. Empty names select every type.
    std::vector<MessageRecord> history(const std::string& target, int32_t category,
                                       const std::vector<std::string>& object_names, int64_t time,
                                       int32_t count, bool older);
    int32_t search_count(const std::string& target, int32_t category, const std::string& keyword);
    std::vector<MessageRecord> search(const std::string& target, int32_t category, const std::string& keyword,
                                      int64_t time, int32_t count);
    std::vector<ConversationMatch> search_conversations(const std::vector<int32_t>& categories,
                                                        const std::vector<std::string>& object_names,
                                                        const std::string& keyword);
    bool delete_messages(const std::vector<int32_t>& ids);
    bool delete_conversation_messages(const std::string& target, int32_t category);
    // Group trim: removes category-3 messages older than each entry's first
    // time for entries whose count reached the threshold.
    bool delete_older_than(int32_t threshold, const std::vector<GroupTrimEntry>& entries);
    bool uid_exists(const std::string& uid);
    std::vector<std::string> uids_present(const std::vector<std::string>& uids);
    // This user's own copy of a message the server echoed back: the row of
    // the conversation stored with the echoed send time that the server has
    // not confirmed yet; among several, the first with the same content, else
    // the first. 0 when there is none.
    int32_t find_own_copy(const std::string& target, int32_t category, int64_t echoed_send_time,
                          const std::string& sender, const std::string& content);
    // The same for each lookup (row_id filled in, 0 for none); no row answers
    // two lookups. True when any was found.
    bool find_own_copies(std::vector<OwnCopyLookup>& lookups);
    // Confirms each found row: sent (30) with the server's uid and time.
    void confirm_own_copies(const std::vector<OwnCopyLookup>& lookups);
    // Inserts the persisted records without row id and fills in message_id;
    // records that are not persisted get 0.
    // False when a persisted record could not be written.
    bool insert_batch(const std::vector<MessageRecord*>& records);
    int64_t last_sent_cuid(const std::string& target, int32_t category);
    int64_t cuid_of(int32_t id);
    // Client sequence number for the next sent message.
    int64_t next_cuid(const std::string& target, int32_t category);
    // Forgets the generator's state (the signed-in user changed).
    void reset_cuid();

    // ---- conversations ----------------------------------------------------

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

    // ---- settings, key-value, chatroom status, accounts ------------------

    // Status 0-2 stores the setting, 3 deletes it; others answer false.
    bool apply_setting(const std::string& target, int32_t category, const std::string& key,
                       const std::string& value, int64_t version, int32_t status);
    // True when the read worked; *version is 0 and *exists false without a row.
    bool settings_version(int64_t* version, bool* exists = nullptr);
    // Stores only a version later than the stored one.
    bool set_settings_version(int64_t version);
    bool kv_put(const std::string& key, const std::string& value);
    bool kv_get(const std::string& key, std::string* value);
    std::vector<std::string> kv_search(const std::string& text);
    int64_t status_version(const std::string& chatroom_id);
    void set_status_version(const std::string& chatroom_id, int64_t version);
    void delete_status_version(const std::string& chatroom_id);
    void replace_statuses(const std::vector<ChatroomStatusEntry>& entries);
    void apply_status_changes(const std::vector<ChatroomStatusEntry>& entries);
    void delete_statuses(const std::string& chatroom_id);
    bool account_exists(const std::string& user_id, int32_t category);
    std::vector<AccountRecord> list_accounts();
    // MD5 (hex) of the sorted account ids joined without separator (empty
    // without accounts) and the newest update time.
    void account_digest(std::string* digest, int64_t* newest_update_time);
    void save_account(const std::string& user_id, int32_t category, const std::string& name,
                      const std::string& portrait, const std::string& settings, int64_t update_time);
    // Removes the account with its conversation and messages.
    void unsubscribe_account(const std::string& user_id, int32_t category);
    void delete_all_accounts();
    void delete_orphaned_account_data();
    void refresh_account_titles();
    // Deletes messages, conversations and sync state; keeps the rest.
    void clear_data();

private:
    ImDatabase() = default;
    friend class Lock;

    // Helpers that expect the lock to be held.
    bool open_l(const std::string& directory, const std::string& app_key, const std::string& user_id,
                int journal_flag, bool retry_after_discard);
    void close_l();
    void discard_corrupt_file_l();
    // Notes a corrupt or foreign file reported by the engine.
    void note_corruption_l(int rc);
    // At a safe point: a file found corrupt is moved aside and a fresh one
    // opened in its place.
    void recover_if_corrupt_l();
    int run_l(const std::string& sql);
    int32_t read_integer_l(const std::string& sql, bool* ok);
    bool table_exists_l(const std::string& name);
    std::string database_version_l();
    void begin_l();
    bool commit_l();
    // The steps of one save and of one send result; their callers run each
    // call as one transaction, so its rows land together with one disk sync.
    int32_t save_message_l(const MessageRecord& m, int64_t delta_ms, bool from_history, bool local);
    void send_result_l(int32_t id, int64_t send_time, const std::string& uid);
    void mark_sending_l(int32_t id);
    int32_t find_own_copy_l(const std::string& target, int32_t category, int64_t echoed_send_time,
                            const std::string& sender, const std::string& content, const std::set<int32_t>& taken);
    void mark_unsent_as_failed_l(bool use_tmp_table);
    void create_schema_l();
    void migrate_l(int32_t from_version);
    void recompute_all_l();

    bool conversation_exists_l(const std::string& target, int32_t category);
    void conversation_takes_news_l(const ConversationNews& news);
    bool create_conversation_l(const std::string& target, int32_t category, int64_t time, int32_t row_id,
                               int32_t counts_unread, int32_t mentioned);
    void update_conversation_on_message_l(const std::string& target, int32_t category, int64_t send_time,
                                          const std::string& object_name, int32_t row_id, int32_t counts_unread,
                                          int32_t mentioned, bool from_history, bool local);
    bool set_latest_l(const std::string& target, int32_t category, int32_t row_id, int64_t time);
    bool add_to_counters_l(const std::string& target, int32_t category, int32_t unread_delta,
                           int32_t mention_delta);
    bool mark_received_read_l(const std::string& target, int32_t category, bool bounded, int64_t upper_time);
    bool recount_after_read_l(const std::string& target, int32_t category, int64_t read_time);
    bool zero_counters_l(const std::string& target, int32_t category, int64_t read_time);
    int64_t conversation_time_l(const char* column, const std::string& target, int32_t category);
    int64_t newest_send_time_l(const std::string& target, int32_t category, int mode);
    bool get_message_l(int32_t id, MessageRecord* out);
    std::vector<MessageRecord> get_messages_l(const std::vector<int32_t>& ids);
    // Reads the messages of `ids` in one query, each straight into the record
    // `slot` answers for its row id (rows whose slot is null are skipped).
    void read_messages_l(const std::vector<int32_t>& ids, const std::function<MessageRecord*(int32_t)>& slot);
    bool get_conversation_l(const std::string& target, int32_t category, ConversationRecord* out);
    std::vector<ConversationRecord> read_conversation_list_l(const std::string& sql, bool bind_time, int64_t time,
                                                             bool bind_count, int32_t count);
    bool remove_conversation_l(const std::string& target, int32_t category);
    bool delete_conversation_messages_l(const std::string& target, int32_t category);
    bool account_exists_l(const std::string& user_id, int32_t category);
    void refresh_account_titles_l();
    bool settings_version_l(int64_t* version, bool* exists);

    mutable std::mutex mutex_;
    mutable std::condition_variable tx_done_;
    sqlite3* db_ = nullptr;
    // Statements of db_ kept for reuse (guarded by mutex_, cleared on close).
    StatementCache statements_{64};
    std::string base_path_;
    std::string open_path_;
    std::string user_id_;
    std::string app_key_;
    bool corrupt_ = false;  // found corrupt; moved aside at the next safe point
    std::atomic<int> last_error_{0};
    std::atomic<uint64_t> error_count_{0};
    std::atomic<uint64_t> fresh_starts_{0};
    int journal_flag_ = 0;
    bool pull_accounts_ = false;
    // Transaction begun with begin(): owning thread and nesting depth.
    int tx_depth_ = 0;
    std::thread::id tx_owner_;

    // Client sequence generator.
    std::mutex cuid_mutex_;
    int64_t cuid_last_ = 0;
    int64_t cuid_counter_ = 0;
};

}  // namespace ZeltCloud
