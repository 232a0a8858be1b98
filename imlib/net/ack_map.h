// The waiters of one channel socket, by msgId: PUBLISH (qos > 0) and QUERY
// packets that wait for their acknowledgement, with expiry on the seconds clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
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
    std::unique_ptr<CZwtpSendWaitting> put(uint16_t msg_id, std::unique_ptr<CZwtpSendWaitting> waiter);
    // Removes and returns the waiter of `msg_id`; logs and returns null when absent.
    std::unique_ptr<CZwtpSendWaitting> take(uint16_t msg_id);
    // Removes the waiters that expired at `now_s`. Nothing expires while a large
    // response is arriving; its end time restarts every older waiter's wait.
    // Waiters of "pullMsg" never expire.
    std::vector<ReleasedWaiter> take_expired(int64_t now_s, int64_t large_end_s, bool large_active);
    std::vector<ReleasedWaiter> take_all();
    size_t size() const;

private:
    mutable Mutex mutex_;
    std::map<uint16_t, std::unique_ptr<CZwtpSendWaitting>> waiters_ GUARDED_BY(mutex_);
};

}  // namespace ZeltCloud
