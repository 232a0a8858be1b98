// ChatroomQueue: the pull state of every chatroom the client hears of, under
// one lock. It only decides: each operation answers the pulls to start, and
// the caller starts them after the lock is released, so a pull that ends
// inside its own send (a refused send reports on the sending thread) can come
// back into the queue without finding its lock taken. Every started pull has
// a number; only the answer of the chatroom's current pull clears its
// pending mark, so a late answer of a pull that was retried cannot let a
// second pull run beside the current one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

// A chatroom pull to start: messages of the chatroom after `from` (ms), at
// most `count` (0: as many as the server sends at once).
struct ChatroomPull {
    std::string chatroom_id;
    int64_t from = 0;
    int32_t count = 0;
    uint64_t number = 0;  // identifies the pull in its completion
};

struct ChatroomEntry {
    int64_t sync_time = 0;      // ms: newest message time a completed pull delivered
    int64_t queued_time = 0;    // ms: newest notification seen while a pull ran; 0 = none
    int64_t pull_from = 0;      // ms: what the last pull asked for
    int64_t last_activity = 0;  // s: last pull start or chatroom message received
    bool pending = false;       // a pull is running
    bool quit = false;          // the user left: notifications are ignored
    int32_t pull_count = 0;     // count the last pull asked for
    uint64_t pull_number = 0;   // number of the running (or last) pull
    uint64_t quit_order = 0;    // order of the quit among quit entries
};

class ChatroomQueue {
public:
    // Quit entries kept at most; beyond that the oldest quit entry is dropped.
    static constexpr size_t kMaxQuitEntries = 256;
    // Seconds after which a pull that has not completed is started again.
    static constexpr int64_t kRetrySeconds = 6;

    // A notification of chatroom traffic at `time`. `stored_newest`: the
    // newest stored received message time of the chatroom.
    std::optional<ChatroomPull> notification(const std::string& id, int64_t time, int64_t stored_newest,
                                             int64_t now_s);
    // Sync time of the chatroom (0 when unknown).
    int64_t sync_time(const std::string& id) const;
    // A pull answered up to `time`: the sync time moves forward, and the
    // pending mark is cleared when `number` is the current pull.
    void set_sync_time(const std::string& id, int64_t time, uint64_t number);
    // After pull `number` delivered its messages: when a newer notification
    // was queued meanwhile, the next pull from the newer of the sync time and
    // `stored_newest`.
    std::optional<ChatroomPull> pull_completed(const std::string& id, uint64_t number, int64_t stored_newest,
                                               int64_t now_s);
    // Pull `number` ended without an answer to use (refused, timed out,
    // undecodable): it is no longer pending.
    void pull_failed(const std::string& id, uint64_t number);
    // Pulls pending for more than kRetrySeconds, started again.
    std::vector<ChatroomPull> retries(int64_t now_s);
    // A chatroom message arrived (postpones the retry of a running pull).
    void message_received(const std::string& id, int64_t now_s);

    // Before a join is sent: the chatroom counts as joined and idle.
    void join(const std::string& id);
    // The server accepted the join: the first pull of `count` messages from
    // the sync time; none when count is negative and no sync time is known.
    std::optional<ChatroomPull> joined(const std::string& id, int32_t count, int64_t now_s);
    // Before a quit is sent: notifications are ignored from now on.
    void quit(const std::string& id);
    // The server accepted the quit: the chatroom's pull state starts afresh.
    void left(const std::string& id);

    // Connection trouble: no entry stays pending or queued.
    void reset_pending();
    // Disconnect and reset: every entry is dropped.
    void clear();

    std::optional<ChatroomEntry> entry(const std::string& id) const;
    size_t size() const;

private:
    // Marks the entry pending and describes the pull to start.
    ChatroomPull start_l(const std::string& id, ChatroomEntry& e, int64_t from, int32_t count, int64_t now_s)
        REQUIRES(mutex_);
    void limit_quit_entries_l() REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::map<std::string, ChatroomEntry> entries_ GUARDED_BY(mutex_);
    uint64_t next_number_ GUARDED_BY(mutex_) = 0;
    uint64_t next_quit_order_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ZeltCloud
