// StoreConnection: the one SQLite connection the stores share. It owns the
// handle, the lock that serialises every use of it, the kept prepared
// statements, the running transaction and the note that the file was found
// corrupt. Opening the file, the schema and moving a corrupt file aside belong
// to ImDatabase, which the connection calls back at a safe point.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "imlib/base/thread_annotations.h"
#include "imlib/storage/statement_cache.h"

namespace ZeltCloud {

class StoreConnection {
public:
    StoreConnection() = default;
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    // Holds the connection lock. While another thread runs a transaction
    // begun with begin_l(), taking the lock waits until that transaction
    // ends, so the statements of other threads never join or get rolled back
    // with it. Releasing the lock is the safe point at which a file found
    // corrupt is replaced (outside any transaction).
    class SCOPED_CAPABILITY Lock {
    public:
        explicit Lock(const StoreConnection& connection) ACQUIRE(connection.mutex_);
        ~Lock() RELEASE();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        StoreConnection& connection_;
        MutexLock lock_;
    };

    // The lock, for the annotations of the stores' steps.
    Mutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }
    // Tells the lock analysis that the lock is held where a store reaches the
    // connection through a sibling store (they all share this one, which the
    // analysis cannot see through their references). No check at run time.
    void assert_held() const ASSERT_CAPABILITY(mutex_) {}

    // Called with the lock held at a safe point when the file was found
    // corrupt; the database moves it aside and opens a fresh one.
    void set_recovery(std::function<void()> recover) { recover_ = std::move(recover); }

    // ---- handle ----------------------------------------------------------

    // Opens the handle (an open one must be closed first); engine result code.
    int open_l(const std::string& path) REQUIRES(mutex_);
    // Ends a running transaction (its work is lost), finalizes the kept
    // statements and closes the handle.
    void close_l() REQUIRES(mutex_);
    bool is_open_l() const REQUIRES(mutex_) { return db_ != nullptr; }
    sqlite3* handle_l() const REQUIRES(mutex_) { return db_; }
    bool corrupt_l() const REQUIRES(mutex_) { return corrupt_; }
    // The user whose database this is (this user's sent messages and settings).
    const std::string& user_id_l() const REQUIRES(mutex_) { return user_id_; }
    void set_user_id_l(const std::string& user_id) REQUIRES(mutex_) { user_id_ = user_id; }
    void set_corrupt_l(bool corrupt) REQUIRES(mutex_) { corrupt_ = corrupt; }

    // ---- statements ------------------------------------------------------

    // Compiles one statement, or hands out the kept one of the same text;
    // null (and *rc set) on failure. A corrupt or foreign file (11, 26),
    // reported here or by any step, refuses every further statement and is
    // moved aside at the next safe point.
    sqlite3_stmt* prepare(std::string_view sql, int* rc = nullptr) REQUIRES(mutex_);
    // Engine result code; -1 for a null statement.
    int step(sqlite3_stmt* statement, bool finalize_after) REQUIRES(mutex_);
    // Ends the use of a statement: it is reset and kept for the next prepare
    // of its text (finalized when the connection is gone or found corrupt).
    void finalize(sqlite3_stmt* statement) REQUIRES(mutex_);
    // Resets a statement re-used between rows and clears its bindings.
    int reset(sqlite3_stmt* statement) REQUIRES(mutex_);

    // Result code of the single step (or of the failed prepare; -1 when closed).
    int run_l(std::string_view sql) REQUIRES(mutex_);
    // First column of the first row; 0 when there is none (*ok false).
    int32_t read_integer_l(std::string_view sql, bool* ok) REQUIRES(mutex_);
    bool table_exists_l(const std::string& name) REQUIRES(mutex_);

    // ---- transactions ----------------------------------------------------

    // Begins a transaction, or nests inside the one this thread runs.
    void begin_l() REQUIRES(mutex_);
    // Only the outermost commit ends the transaction; a failed commit is
    // rolled back. True when the work is kept (see ImDatabase::commit).
    bool commit_l() REQUIRES(mutex_);
    void rollback_l() REQUIRES(mutex_);

    // Engine result code of the last failed step or commit (0 when none).
    int last_error() const { return last_error_.load(); }
    void set_last_error(int rc) { last_error_.store(rc); }
    // Counts failed steps.
    uint64_t error_count() const { return error_count_.load(); }

private:
    // Notes a corrupt or foreign file reported by the engine.
    void note_corruption_l(int rc) REQUIRES(mutex_);
    // At a safe point: a file found corrupt is handed to the recovery.
    void recover_if_corrupt_l() REQUIRES(mutex_);

    mutable Mutex mutex_;
    mutable std::condition_variable tx_done_;
    sqlite3* db_ GUARDED_BY(mutex_) = nullptr;
    // Statements of db_ kept for reuse (cleared on close).
    StatementCache statements_ GUARDED_BY(mutex_){64};
    std::string user_id_ GUARDED_BY(mutex_);
    bool corrupt_ GUARDED_BY(mutex_) = false;  // found corrupt; moved aside at the next safe point
    // Transaction begun with begin_l(): owning thread and nesting depth.
    int tx_depth_ GUARDED_BY(mutex_) = 0;
    std::thread::id tx_owner_ GUARDED_BY(mutex_);
    std::atomic<int> last_error_{0};
    std::atomic<uint64_t> error_count_{0};
    std::function<void()> recover_;
};

}  // namespace ZeltCloud
