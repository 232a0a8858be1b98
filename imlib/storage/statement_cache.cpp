#include "imlib/storage/statement_cache.h"

namespace ZeltCloud {

sqlite3_stmt* StatementCache::take(const std::string& sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    sqlite3_stmt* statement = it->second->second;
    entries_.erase(it->second);
    index_.erase(it);
    return statement;
}

void StatementCache::keep(sqlite3_stmt* statement) {
    const char* text = sqlite3_sql(statement);
    if (!text || capacity_ == 0 || index_.count(text)) {
        sqlite3_finalize(statement);
        return;
    }
    if (index_.size() >= capacity_) {
        index_.erase(entries_.back().first);
        sqlite3_finalize(entries_.back().second);
        entries_.pop_back();
    }
    entries_.emplace_front(text, statement);
    index_.emplace(entries_.front().first, entries_.begin());
}

void StatementCache::clear() {
    for (Entry& e : entries_) sqlite3_finalize(e.second);
    entries_.clear();
    index_.clear();
}

}  // namespace ZeltCloud
