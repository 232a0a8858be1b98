// Statement: one prepared statement of the store connection with positional
// binding and typed column reads; finalized when it goes out of scope. Used
// while holding StoreConnection::Lock (or ImDatabase::Lock).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "imlib/storage/im_database.h"
#include "imlib/storage/store_connection.h"

namespace ZeltCloud {

// The connection lock is held by the caller for the statement's whole life;
// the lock analysis cannot follow it through the reference, hence the
// NO_THREAD_SAFETY_ANALYSIS on the members that use the connection.
class Statement {
public:
    // A text bound without a copy: it must stay alive and unchanged until the
    // statement has been stepped and reset or bound again.
    struct Borrowed {
        const std::string& text;
    };

    // The text is only read while the statement is prepared.
    Statement(StoreConnection& connection, std::string_view sql) NO_THREAD_SAFETY_ANALYSIS
        : db_(connection), st_(connection.prepare(sql, &prepare_rc_)) {}
    Statement(ImDatabase& db, std::string_view sql) : Statement(db.connection(), sql) {}
    ~Statement() NO_THREAD_SAFETY_ANALYSIS {
        if (st_) db_.finalize(st_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return st_ != nullptr; }
    int prepare_rc() const { return prepare_rc_; }

    // Binds the values to the next parameters, starting after the last one bound.
    template <typename... Args>
    Statement& bind(const Args&... args) {
        (bind_one(args), ...);
        return *this;
    }
    // Engine result code of one step (-1 when not prepared).
    int step() NO_THREAD_SAFETY_ANALYSIS { return db_.step(st_, false); }
    bool row() { return step() == SQLITE_ROW; }
    bool done() { return step() == SQLITE_DONE; }
    // Ready for the next row of a batch: reset, bindings cleared, next bind at 1.
    bool reset() NO_THREAD_SAFETY_ANALYSIS {
        next_ = 1;
        return db_.reset(st_) == SQLITE_OK;
    }
    // Ready for the next row of a batch that binds every parameter again:
    // reset only, so the engine keeps its buffers for the new values.
    void rebind() {
        next_ = 1;
        if (st_) sqlite3_reset(st_);
    }

    int32_t int32(int column) const { return sqlite3_column_int(st_, column); }
    int64_t int64(int column) const { return sqlite3_column_int64(st_, column); }
    std::string text(int column) const {
        const unsigned char* p = sqlite3_column_text(st_, column);
        if (!p) return std::string();
        return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, column)));
    }

private:
    void bind_one(const std::string& v) {
        if (st_) sqlite3_bind_text(st_, next_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        ++next_;
    }
    void bind_one(const char* v) { bind_one(std::string(v)); }
    void bind_one(const Borrowed& v) {
        if (st_) sqlite3_bind_text(st_, next_, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
        ++next_;
    }
    void bind_one(int64_t v) {
        if (st_) sqlite3_bind_int64(st_, next_, v);
        ++next_;
    }
    void bind_one(int32_t v) { bind_one(static_cast<int64_t>(v)); }
    void bind_one(uint8_t v) { bind_one(static_cast<int64_t>(v)); }
    void bind_one(bool v) { bind_one(static_cast<int64_t>(v ? 1 : 0)); }

    StoreConnection& db_;
    int prepare_rc_ = 0;
    sqlite3_stmt* st_;
    int next_ = 1;
};

}  // namespace ZeltCloud
