// ImDatabase: the process-wide per-user SQLite database. It opens the one
// connection, creates and upgrades the schema on open, runs transactions and
// hands out the stores that hold the rows: messages(), conversations(),
// settings() (settings, key-value, chatroom status) and accounts().
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "imlib/base/thread_annotations.h"
#include "imlib/storage/account_store.h"
#include "imlib/storage/conversation_store.h"
#include "imlib/storage/message_store.h"
#include "imlib/storage/settings_store.h"
#include "imlib/storage/store_connection.h"

namespace ZeltCloud {

class ImDatabase {
public:
    // The one instance, created on first use and never destroyed.
    static ImDatabase& instance();

    ImDatabase(const ImDatabase&) = delete;
    ImDatabase& operator=(const ImDatabase&) = delete;

    // ---- stores ----------------------------------------------------------

    MessageStore& messages() { return messages_; }
    ConversationStore& conversations() { return conversations_; }
    SettingsStore& settings() { return settings_; }
    AccountStore& accounts() { return accounts_; }
    // The connection under them, for code that runs its own statements.
    StoreConnection& connection() { return connection_; }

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

    // ---- locking, statements, transactions --------------------------------

    // Holds the connection lock (see StoreConnection::Lock); statements
    // (imlib/storage/statement.h) are run while holding one.
    class SCOPED_CAPABILITY Lock : public StoreConnection::Lock {
    public:
        explicit Lock(const ImDatabase& db) ACQUIRE(db.connection_.mutex()) : StoreConnection::Lock(db.connection_) {}
        ~Lock() RELEASE() {}
    };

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
    int last_error() const { return connection_.last_error(); }
    // Counts the fresh files that replaced corrupt ones; whoever keeps state
    // derived from the stored data (sync times) starts again when it moves.
    uint64_t fresh_starts() const { return fresh_starts_.load(); }

    // Deletes messages, conversations and sync state; keeps the rest.
    void clear_data();

private:
    ImDatabase();

    // Helpers that expect the lock to be held.
    bool open_l(const std::string& directory, const std::string& app_key, const std::string& user_id,
                int journal_flag, bool retry_after_discard) REQUIRES(connection_.mutex());
    void discard_corrupt_file_l() REQUIRES(connection_.mutex());
    // At a safe point: a file found corrupt is moved aside and a fresh one
    // opened in its place.
    void recover_l() REQUIRES(connection_.mutex());
    std::string database_version_l() REQUIRES(connection_.mutex());
    void mark_unsent_as_failed_l(bool use_tmp_table) REQUIRES(connection_.mutex());
    void create_schema_l() REQUIRES(connection_.mutex());
    void migrate_l(int32_t from_version) REQUIRES(connection_.mutex());

    StoreConnection connection_;
    MessageStore messages_{connection_, conversations_};
    ConversationStore conversations_{connection_, messages_, accounts_};
    SettingsStore settings_{connection_};
    AccountStore accounts_{connection_, messages_, conversations_};

    std::string base_path_ GUARDED_BY(connection_.mutex());
    std::string open_path_ GUARDED_BY(connection_.mutex());
    std::string app_key_ GUARDED_BY(connection_.mutex());
    int journal_flag_ GUARDED_BY(connection_.mutex()) = 0;
    std::atomic<uint64_t> fresh_starts_{0};
};

}  // namespace ZeltCloud
