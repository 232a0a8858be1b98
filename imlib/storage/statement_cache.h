// StatementCache: prepared statements kept for reuse, found by their SQL text,
// so that a statement run for every message is compiled once per connection
// instead of on every use. Not locked itself: its owner guards it.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ZeltCloud {

class StatementCache {
public:
    explicit StatementCache(size_t capacity) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement of exactly this text, handed over (the taker owns it
    // until it is kept again); null when none is kept or it is handed out.
    sqlite3_stmt* take(std::string_view sql);
    // Keeps a statement that is reset and has its bindings cleared. A second
    // statement of a text already kept is finalized, and when the cache is
    // full the statement kept longest ago is.
    void keep(sqlite3_stmt* statement);
    // Finalizes every kept statement (before its connection closes); those
    // handed out stay their takers'.
    void clear();
    // Texts known, kept or handed out.
    size_t size() const { return by_text_.size(); }

private:
    // A text stays known while its statement is handed out, so that taking
    // and keeping it again allocates nothing.
    struct Entry {
        std::string sql;
        sqlite3_stmt* statement;
        bool lent;
    };
    using Entries = std::list<Entry>;
    void forget(Entries::iterator it);

    size_t capacity_;
    Entries entries_;  // most recently taken or kept first
    std::unordered_map<std::string_view, Entries::iterator> by_text_;  // views of the entries' texts
    std::unordered_map<sqlite3_stmt*, Entries::iterator> by_statement_;
};

}  // namespace ZeltCloud
