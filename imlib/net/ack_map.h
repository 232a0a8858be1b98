// The waiters of one channel socket, by msgId: PUBLISH (qos > 0) and QUERY
// packets that wait for their acknowledgement, with expiry on the seconds clock.
// A table addressed by msgId (open addressing): an acknowledgement finds its
// waiter in constant time and a waiter costs no allocation of the map's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imlib/base/thread_annotations.h"
#include "imlib/net/send_waiting.h"

namespace ZeltCloud {

// A waiter taken out of the map by expiry, replacement or teardown.
struct ReleasedWaiter {
    uint16_t msg_id = 0;
    std::string topic;
    std::unique_ptr<CZwtpSendWaitting> waiter;
};

class AckMap {
public:
    // Seconds a waiter may wait; it expires once more than this has passed.
    static constexpr int64_t kAckTimeoutS = 30;

    // Stores `waiter` under `msg_id`. A waiter still stored under the same msgId
    // (the counter wrapped around) is handed back so its command can be answered.
    std::unique_ptr<CZwtpSendWaitting> put(uint16_t msg_id, std::unique_ptr<CZwtpSendWaitting> waiter)
        EXCLUDES(mutex_);
    // Removes and returns the waiter of `msg_id`; logs and returns null when absent.
    std::unique_ptr<CZwtpSendWaitting> take(uint16_t msg_id) EXCLUDES(mutex_);
    // Removes the waiters that expired at `now_s`, in the order they were put.
    // Nothing expires while a large response is arriving; its end time
    // restarts every older waiter's wait. Waiters of "pullMsg" never expire.
    // Within one second nothing new can expire: only the first call of a
    // second looks at the waiters.
    std::vector<ReleasedWaiter> take_expired(int64_t now_s, int64_t large_end_s, bool large_active)
        EXCLUDES(mutex_);
    // Every waiter, in the order they were put.
    std::vector<ReleasedWaiter> take_all() EXCLUDES(mutex_);
    size_t size() const EXCLUDES(mutex_);

private:
    struct Slot {
        uint64_t order = 0;  // 0: empty; else when it was put (counts up)
        uint16_t msg_id = 0;
        bool expires = true;  // false for "pullMsg"
        std::unique_ptr<CZwtpSendWaitting> waiter;
    };
    static constexpr size_t kNone = SIZE_MAX;

    size_t find_l(uint16_t msg_id) const REQUIRES(mutex_);
    // Empties slot `i` and moves later slots of its probe run back, so that
    // every waiter stays reachable from its msgId's home slot.
    void erase_l(size_t i) REQUIRES(mutex_);
    // Doubles the table (from 64 slots) once it would be half full.
    void grow_l() REQUIRES(mutex_);
    // Puts the slot into the first free slot from its msgId's home on.
    void place_l(Slot slot) REQUIRES(mutex_);
    // Takes the slot's waiter out as a ReleasedWaiter and empties the slot.
    ReleasedWaiter release_l(size_t i) REQUIRES(mutex_);
    static std::vector<ReleasedWaiter> in_put_order(std::vector<std::pair<uint64_t, ReleasedWaiter>> released);

    mutable Mutex mutex_;
    std::vector<Slot> slots_ GUARDED_BY(mutex_);  // size a power of two
    size_t count_ GUARDED_BY(mutex_) = 0;
    // No waiter sits further than this past its home slot (an upper bound,
    // back to 0 when the table empties).
    size_t max_shift_ GUARDED_BY(mutex_) = 0;
    uint64_t next_order_ GUARDED_BY(mutex_) = 1;
    bool scanned_ GUARDED_BY(mutex_) = false;
    int64_t scanned_s_ GUARDED_BY(mutex_) = 0;  // the second of the last expiry scan
};

}  // namespace ZeltCloud
