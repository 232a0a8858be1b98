// StatementCache: prepared statements kept for reuse, found by their SQL text,
// so that a statement run for every message is compiled once per connection
// instead of on every use. Not locked itself: its owner guards it.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace ZeltCloud {

class StatementCache {
public:
    explicit StatementCache(size_t capacity) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement of exactly this text, handed over (it leaves the
    // cache until kept again); null when none is kept.
    sqlite3_stmt* take(const std::string& sql);
    // Keeps a statement that is reset and has its bindings cleared. A second
    // statement of a text already kept is finalized, and when the cache is
    // full the statement kept longest ago is.
    void keep(sqlite3_stmt* statement);
    // Finalizes every kept statement (before its connection closes).
    void clear();
    size_t size() const { return index_.size(); }

private:
    using Entry = std::pair<std::string, sqlite3_stmt*>;
    size_t capacity_;
    std::list<Entry> entries_;  // newest first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace ZeltCloud
