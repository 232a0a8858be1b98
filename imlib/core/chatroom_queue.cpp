/*
 * Tracks, per chatroom, the history pull in flight and any newer notifications that arrived
 * meanwhile, so that a chatroom has at most one pending pull at a time. start_l gives every pull a
 * fresh number, and set_sync_time, pull_completed and pull_failed clear the pending state only
 * when their number matches the current pull, so a late answer to a superseded pull changes
 * nothing. A notification during a pull is remembered as queued_time, and pull_completed turns it
 * into at most one follow-up pull. Quit entries are kept to suppress notifications and are capped
 * at kMaxQuitEntries, with the oldest dropped first. Public methods lock mutex_; the _l helpers
 * expect the caller to hold it.
 */
#include "imlib/core/chatroom_queue.h"

#include <algorithm>

#include "imlib/base/log.h"

namespace ZeltCloud {

// Caller holds mutex_. Each call takes the next pull number and resets last_activity, which
// restarts the retry timer for this chatroom.
ChatroomPull ChatroomQueue::start_l(const std::string& id, ChatroomEntry& e, int64_t from, int32_t count,
                                    int64_t now_s) {
    e.pending = true;
    e.pull_number = ++next_number_;
    e.pull_from = from;
    e.pull_count = count;
    e.last_activity = now_s;
    return ChatroomPull{id, from, count, e.pull_number};
}

std::optional<ChatroomPull> ChatroomQueue::notification(const std::string& id, int64_t time, int64_t stored_newest,
                                                        int64_t now_s) {
    MutexLock lock(mutex_);
    // operator[] creates an entry for an unknown chatroom, so a notification alone starts tracking
    // it.
    ChatroomEntry& e = entries_[id];
    // A notification at or before the later of the synced and the stored time brings nothing new.
    // For example, with sync_time 100 and stored_newest 120, a notification at 110 is dropped.
    const int64_t pull_point = std::max(e.sync_time, stored_newest);
    zc_log2(ZC_LOG_REASON("notify_chrm") "ntf:%lld,pull:%lld,tid:%s", static_cast<long long>(time),
            static_cast<long long>(pull_point), id.c_str());
    if (e.quit || time <= pull_point) {
        zc_log1(ZC_LOG_REASON("notify_chrm") "tid:%s,pending:%d,quit:%d,ntf:%lld,sync:%lld", id.c_str(),
                e.pending ? 1 : 0, e.quit ? 1 : 0, static_cast<long long>(time), static_cast<long long>(e.sync_time));
        return std::nullopt;
    }
    if (e.pending) {
        // Only the newest notified time is kept; pull_completed decides from it whether another
        // pull is needed.
        e.queued_time = std::max(e.queued_time, time);
        zc_log1(ZC_LOG_REASON("notify_chrm") "pending,tid:%s,ntf:%lld", id.c_str(), static_cast<long long>(time));
        return std::nullopt;
    }
    // Nothing known of the chatroom yet: the pull starts just before the
    // announced message, so that the pull (which lists what is newer than
    // its start) includes it.
    const int64_t from = pull_point > 0 ? pull_point : time - 1;
    // For example, a first notification at time 500 with no sync or stored time pulls from 499
    // with count 0.
    return start_l(id, e, from, 0, now_s);
}

int64_t ChatroomQueue::sync_time(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second.sync_time;
}

void ChatroomQueue::set_sync_time(const std::string& id, int64_t time, uint64_t number) {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;  // dropped meanwhile (disconnect)
    ChatroomEntry& e = it->second;
    // max keeps sync_time from moving back when an older answer arrives late. The time is taken
    // even from a superseded pull, but only the current pull's number clears pending.
    e.sync_time = std::max(e.sync_time, time);
    if (e.pull_number == number) e.pending = false;
}

std::optional<ChatroomPull> ChatroomQueue::pull_completed(const std::string& id, uint64_t number,
                                                          int64_t stored_newest, int64_t now_s) {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    ChatroomEntry& e = it->second;
    // A late answer of a pull that was started again: the current pull
    // decides what follows.
    if (e.pull_number != number) return std::nullopt;
    // If nothing was notified during the pull, no follow-up pull is started.
    if (e.quit || e.queued_time <= 0) {
        zc_log1(ZC_LOG_REASON("check_chrmq") "quit:%d,q:%lld,p:%lld", e.quit ? 1 : 0,
                static_cast<long long>(e.queued_time), static_cast<long long>(e.pull_from));
        return std::nullopt;
    }
    const int64_t sync = std::max(stored_newest, e.sync_time);
    zc_log2(ZC_LOG_REASON("check_chrmq") "sync:%lld,pull:%lld", static_cast<long long>(sync),
            static_cast<long long>(e.pull_from));
    zc_log2(ZC_LOG_REASON("check_chrmq") "tid:%s,q:%lld", id.c_str(), static_cast<long long>(e.queued_time));
    std::optional<ChatroomPull> next;
    // For example, if a pull finishes at sync 300 with a notification at 350 queued, a new pull
    // starts from 300; a queued 280 starts nothing. Either way, queued_time is reset.
    if (e.queued_time > sync) next = start_l(id, e, sync, 0, now_s);
    e.queued_time = 0;
    return next;
}

void ChatroomQueue::pull_failed(const std::string& id, uint64_t number) {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.pull_number == number) it->second.pending = false;
}

std::vector<ChatroomPull> ChatroomQueue::retries(int64_t now_s) {
    MutexLock lock(mutex_);
    std::vector<ChatroomPull> pulls;
    for (auto& [id, e] : entries_) {
        // Only pulls that have been pending with no activity for more than kRetrySeconds are
        // retried. A retry reuses the original start and count but takes a new number, so a late
        // answer to the earlier pull is ignored.
        if (e.quit || !e.pending || now_s - e.last_activity <= kRetrySeconds) continue;
        pulls.push_back(start_l(id, e, e.pull_from, e.pull_count, now_s));
    }
    return pulls;
}

void ChatroomQueue::message_received(const std::string& id, int64_t now_s) {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    // Incoming messages count as activity and postpone the retry of a pending pull; no entry is
    // created.
    if (it != entries_.end()) it->second.last_activity = now_s;
}

void ChatroomQueue::join(const std::string& id) {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    // A chatroom left before is joined afresh.
    if (it != entries_.end() && it->second.quit) entries_.erase(it);
    ChatroomEntry& e = entries_[id];
    e.quit = false;
    e.pending = false;
}

std::optional<ChatroomPull> ChatroomQueue::joined(const std::string& id, int32_t count, int64_t now_s) {
    MutexLock lock(mutex_);
    ChatroomEntry& e = entries_[id];
    // Left again before the answer came, or already pulling.
    if (e.quit || e.pending) return std::nullopt;
    // A negative count with no sync time yet starts no pull.
    if (count < 0 && e.sync_time == 0) return std::nullopt;
    return start_l(id, e, e.sync_time, count, now_s);
}

void ChatroomQueue::quit(const std::string& id) {
    MutexLock lock(mutex_);
    ChatroomEntry& e = entries_[id];
    e.quit = true;
    e.pending = false;
    // quit_order numbers each quit so that limit_quit_entries_l can evict the oldest.
    e.quit_order = ++next_quit_order_;
    limit_quit_entries_l();
}

void ChatroomQueue::left(const std::string& id) {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    ChatroomEntry& e = it->second;
    // Unlike quit, the entry stays and is not marked as quit; its times go to 0, so the next pull
    // starts from scratch.
    e.sync_time = 0;
    e.queued_time = 0;
    e.pull_from = 0;
    e.pending = false;
}

void ChatroomQueue::limit_quit_entries_l() {
    size_t quit = 0;
    for (const auto& kv : entries_) quit += kv.second.quit ? 1 : 0;
    // Each round scans all entries for the quit entry with the smallest quit_order and erases it.
    // For example, with a limit of 2 and three quit entries, the entry that quit first is removed.
    while (quit > kMaxQuitEntries) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.quit && (oldest == entries_.end() || it->second.quit_order < oldest->second.quit_order))
                oldest = it;
        }
        entries_.erase(oldest);
        --quit;
    }
}

void ChatroomQueue::reset_pending() {
    MutexLock lock(mutex_);
    // In-flight state and queued times are cleared, but sync times, quit marks and pull numbers
    // stay.
    for (auto& kv : entries_) {
        kv.second.pending = false;
        kv.second.queued_time = 0;
    }
}

void ChatroomQueue::clear() {
    MutexLock lock(mutex_);
    entries_.clear();
}

std::optional<ChatroomEntry> ChatroomQueue::entry(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    // A copy is returned so that the caller can read it after the lock is released.
    return it->second;
}

size_t ChatroomQueue::size() const {
    MutexLock lock(mutex_);
    return entries_.size();
}

}  // namespace ZeltCloud
