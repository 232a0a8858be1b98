#include "imlib/net/ack_map.h"

#include <algorithm>
#include <utility>

#include "imlib/base/log.h"

namespace ZeltCloud {

std::unique_ptr<CZwtpSendWaitting> AckMap::put(uint16_t msg_id, std::unique_ptr<CZwtpSendWaitting> waiter) {
    MutexLock lock(mutex_);
    std::unique_ptr<CZwtpSendWaitting>& slot = waiters_[msg_id];
    std::unique_ptr<CZwtpSendWaitting> displaced = std::move(slot);
    slot = std::move(waiter);
    return displaced;
}

std::unique_ptr<CZwtpSendWaitting> AckMap::take(uint16_t msg_id) {
    std::unique_ptr<CZwtpSendWaitting> waiter;
    {
        MutexLock lock(mutex_);
        auto it = waiters_.find(msg_id);
        if (it != waiters_.end()) {
            waiter = std::move(it->second);
            waiters_.erase(it);
        }
    }
    if (!waiter) zc_log1(ZC_LOG_REASON("check_map") "%d not in map", msg_id);
    return waiter;
}

std::vector<ReleasedWaiter> AckMap::take_expired(int64_t now_s, int64_t large_end_s, bool large_active) {
    std::vector<ReleasedWaiter> expired;
    if (large_active) return expired;
    MutexLock lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        CZwtpSendWaitting& w = *it->second;
        const int64_t base = std::max(w.created_s(), large_end_s);
        if (w.topic() == "pullMsg" || now_s - base <= kAckTimeoutS) {
            ++it;
            continue;
        }
        expired.push_back(ReleasedWaiter{it->first, w.topic(), std::move(it->second)});
        it = waiters_.erase(it);
    }
    return expired;
}

std::vector<ReleasedWaiter> AckMap::take_all() {
    std::vector<ReleasedWaiter> all;
    MutexLock lock(mutex_);
    for (auto& entry : waiters_) {
        all.push_back(ReleasedWaiter{entry.first, entry.second->topic(), std::move(entry.second)});
    }
    waiters_.clear();
    return all;
}

size_t AckMap::size() const {
    MutexLock lock(mutex_);
    return waiters_.size();
}

}  // namespace ZeltCloud
