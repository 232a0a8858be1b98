// StoreConnection: the lock, statement helpers and transactions of the one
// connection.
#include "imlib/storage/store_connection.h"

#include "imlib/base/log.h"

namespace ZeltCloud {

// The connection is never const; the lock is taken by const readers too.
StoreConnection::Lock::Lock(const StoreConnection& connection)
    : connection_(const_cast<StoreConnection&>(connection)), lock_(connection.mutex_) {
    // The lock is only held once no transaction of another thread is running: waiting on tx_done_
    // releases the mutex until the depth falls to 0 or this thread owns the transaction. This lets
    // a thread that began a transaction take the lock again without blocking.
    const std::thread::id me = std::this_thread::get_id();
    lock_.wait(connection.tx_done_, [&]() NO_THREAD_SAFETY_ANALYSIS {
        return connection.tx_depth_ == 0 || connection.tx_owner_ == me;
    });
}

// The body runs before the member lock_ is destroyed, so recovery runs while the mutex is still
// held.
StoreConnection::Lock::~Lock() { connection_.recover_if_corrupt_l(); }

// ---- handle -----------------------------------------------------------------

int StoreConnection::open_l(const std::string& path) {
    return sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
}

void StoreConnection::close_l() {
    // Waiting lockers are woken because the depth drops to 0 here, exactly as a rollback would do.
    if (tx_depth_ > 0) {
        // Closing ends (rolls back) the running transaction.
        tx_depth_ = 0;
        tx_owner_ = std::thread::id();
        tx_done_.notify_all();
    }
    if (!db_) return;
    statements_.clear();
    // SQLITE_BUSY means statements handed out by the cache are still unfinalized; close_v2 defers
    // the real close until the last of them is finalized.
    if (sqlite3_close(db_) == SQLITE_BUSY) {
        sqlite3_interrupt(db_);
        // Statements still alive keep the handle until they are finalized.
        sqlite3_close_v2(db_);
    }
    // With db_ null, a statement still handed out no longer matches db_ in finalize(), so it is
    // finalized there rather than kept.
    db_ = nullptr;
}

void StoreConnection::note_corruption_l(int rc) {
    // Extended codes carry the primary code in the low byte; for example, 267 & 0xff is 11, so it
    // counts as corrupt too.
    if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) corrupt_ = true;
}

void StoreConnection::recover_if_corrupt_l() {
    // Recovery runs only outside a transaction, so a running transaction is never replaced under
    // its owner.
    if (!corrupt_ || tx_depth_ > 0 || !db_ || !recover_) return;
    recover_();
}

// ---- statements ---------------------------------------------------------------

sqlite3_stmt* StoreConnection::prepare(std::string_view sql, int* rc_out) {
    if (rc_out) *rc_out = -1;
    // Once the file is noted corrupt, every prepare fails with *rc left at -1 until recovery
    // replaces the file.
    if (!db_ || corrupt_) return nullptr;
    // take() returns null while the kept copy is handed out, so a nested use of the same text
    // compiles a second statement; keep() later finalizes the surplus one.
    if (sqlite3_stmt* kept = statements_.take(sql)) {
        if (rc_out) *rc_out = SQLITE_OK;
        return kept;
    }
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc_out) *rc_out = rc;
    if (rc == SQLITE_OK) return st;
    zc_log1(ZC_LOG_MORE("prepare_db") "%d;;;%s", rc, sqlite3_errmsg(db_));
    if (st) sqlite3_finalize(st);
    note_corruption_l(rc);
    return nullptr;
}

int StoreConnection::step(sqlite3_stmt* statement, bool finalize_after) {
    if (!statement) return -1;
    const int rc = sqlite3_step(statement);
    // Only codes 1 to 99 are failures; 0, SQLITE_ROW (100) and SQLITE_DONE (101) are not logged or
    // counted.
    if (rc >= 1 && rc <= 99) {
        zc_log1(ZC_LOG_MORE("step") "%d;;;%s", rc, sqlite3_errmsg(sqlite3_db_handle(statement)));
        last_error_.store(rc);
        error_count_.fetch_add(1);
        note_corruption_l(rc);
    }
    if (finalize_after) finalize(statement);
    return rc;
}

void StoreConnection::finalize(sqlite3_stmt* statement) {
    if (!statement) return;
    sqlite3* handle = sqlite3_db_handle(statement);
    // A statement of the open, sound connection is kept for its next use.
    const bool keep = handle == db_ && !corrupt_;
    // A kept statement is only reset so it can be reused; any other is destroyed.
    const int rc = keep ? sqlite3_reset(statement) : sqlite3_finalize(statement);
    if (rc != SQLITE_OK) zc_log2(ZC_LOG_MORE("finalize") "%d;;;%s", rc, sqlite3_errmsg(handle));
    if (!keep) return;
    // keep() expects cleared bindings, so a later taker cannot inherit values bound here.
    sqlite3_clear_bindings(statement);
    statements_.keep(statement);
}

int StoreConnection::reset(sqlite3_stmt* statement) {
    if (!statement) return -1;
    const int rc = sqlite3_reset(statement);
    // sqlite3_reset reports the error of the last failed step, so a non-OK rc here may repeat an
    // earlier failure.
    sqlite3_clear_bindings(statement);
    if (rc != SQLITE_OK) {
        zc_log1(ZC_LOG_MORE("reset") "%d;;;%s", rc, sqlite3_errmsg(sqlite3_db_handle(statement)));
    }
    return rc;
}

int StoreConnection::run_l(std::string_view sql) {
    int rc = -1;
    sqlite3_stmt* st = prepare(sql, &rc);
    if (!st) return rc;
    // Returns SQLITE_DONE for a statement that yields no rows, which commit_l tests for.
    return step(st, true);
}

int32_t StoreConnection::read_integer_l(std::string_view sql, bool* ok) {
    if (ok) *ok = false;
    sqlite3_stmt* st = prepare(sql);
    if (!st) return 0;
    int32_t value = 0;
    // Only the first row is read; finalize() resets the statement and drops the rest.
    if (step(st, false) == SQLITE_ROW) {
        value = sqlite3_column_int(st, 0);
        if (ok) *ok = true;
    }
    finalize(st);
    return value;
}

bool StoreConnection::table_exists_l(const std::string& name) {
    sqlite3_stmt* st = prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=? LIMIT 1");
    if (!st) return false;
    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    const bool found = step(st, false) == SQLITE_ROW;
    finalize(st);
    return found;
}

// ---- transactions -------------------------------------------------------------

void StoreConnection::begin_l() {
    // Holding the lock means no other thread's transaction is running.
    if (tx_depth_ > 0) {
        // A nested begin only counts depth; no savepoint is made, so the inner work joins the
        // outer transaction.
        ++tx_depth_;
        return;
    }
    tx_depth_ = 1;
    tx_owner_ = std::this_thread::get_id();
    run_l("begin transaction");
}

bool StoreConnection::commit_l() {
    if (tx_depth_ == 0) return false;
    // Inner commits only unwind the count; the work is kept or lost with the outermost one.
    if (--tx_depth_ > 0) return true;
    const bool committed = run_l("commit transaction") == SQLITE_DONE;
    // After a failed commit the transaction is rolled back, and ownership is released in either
    // case, so waiting lockers can proceed.
    if (!committed) run_l("rollback transaction");
    tx_owner_ = std::thread::id();
    tx_done_.notify_all();
    return committed;
}

void StoreConnection::rollback_l() {
    if (tx_depth_ == 0) return;
    // A rollback at any depth discards the whole transaction, including the work of the outer
    // levels.
    tx_depth_ = 0;
    run_l("rollback transaction");
    tx_owner_ = std::thread::id();
    tx_done_.notify_all();
}

}  // namespace ZeltCloud
