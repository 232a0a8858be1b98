#include "imlib/storage/statement_cache.h"

namespace ZeltCloud {

sqlite3_stmt* StatementCache::take(std::string_view sql) {
    auto it = by_text_.find(sql);
    if (it == by_text_.end() || it->second->lent) return nullptr;
    Entries::iterator entry = it->second;
    entry->lent = true;
    entries_.splice(entries_.begin(), entries_, entry);
    return entry->statement;
}

void StatementCache::forget(Entries::iterator it) {
    by_text_.erase(std::string_view(it->sql));
    by_statement_.erase(it->statement);
    entries_.erase(it);
}

void StatementCache::keep(sqlite3_stmt* statement) {
    const char* text = sqlite3_sql(statement);
    if (!text || capacity_ == 0) {
        sqlite3_finalize(statement);
        return;
    }
    const std::string_view sql(text);
    auto mine = by_statement_.find(statement);
    if (mine != by_statement_.end()) {
        const Entries::iterator entry = mine->second;
        if (entry->lent && entry->sql == sql) {
            // Back from its taker.
            entry->lent = false;
            entries_.splice(entries_.begin(), entries_, entry);
            return;
        }
        // The taker finalized the statement handed out, and the engine gave
        // its address to this one: the old entry is stale.
        forget(entry);
    }
    auto same = by_text_.find(sql);
    if (same != by_text_.end()) {
        const Entries::iterator entry = same->second;
        if (!entry->lent) {
            sqlite3_finalize(statement);
            return;
        }
        // The statement of this text is still handed out (or was finalized
        // by its taker): this one is kept instead, and the other, should it
        // come back, is finalized as a second one.
        by_statement_.erase(entry->statement);
        entry->statement = statement;
        entry->lent = false;
        by_statement_.emplace(statement, entry);
        entries_.splice(entries_.begin(), entries_, entry);
        return;
    }
    if (by_text_.size() >= capacity_) {
        // The one kept longest ago goes; handed-out ones are their takers'.
        auto oldest = entries_.end();
        while (oldest != entries_.begin()) {
            --oldest;
            if (!oldest->lent) break;
        }
        if (oldest == entries_.end() || oldest->lent) {
            sqlite3_finalize(statement);
            return;
        }
        sqlite3_finalize(oldest->statement);
        forget(oldest);
    }
    entries_.push_front(Entry{std::string(sql), statement, false});
    by_text_.emplace(std::string_view(entries_.front().sql), entries_.begin());
    by_statement_.emplace(statement, entries_.begin());
}

void StatementCache::clear() {
    for (Entry& e : entries_) {
        if (!e.lent) sqlite3_finalize(e.statement);
    }
    by_text_.clear();
    by_statement_.clear();
    entries_.clear();
}

}  // namespace ZeltCloud
