#include "imlib/net/data_queue.h"

#include <chrono>
#include <utility>

#include "imlib/base/log.h"

namespace ZeltCloud {

void DataQueue::add(QueueEvent event) {
    size_t size = 0;
    {
        MutexLock lock(mutex_);
        events_.push_back(std::move(event));
        size = events_.size();
    }
    added_.notify_all();
    zc_log2(ZC_LOG_REASON("add_data_queue") "size:%lu", static_cast<unsigned long>(size));
}

bool DataQueue::take_locked(QueueEvent& out) {
    if (events_.empty()) return false;
    out = std::move(events_.front());
    events_.pop_front();
    return true;
}

bool DataQueue::take(QueueEvent& out) {
    size_t left = 0;
    {
        MutexLock lock(mutex_);
        if (!take_locked(out)) return false;
        left = events_.size();
    }
    zc_log2(ZC_LOG_REASON("leave_data_queue") "left size:%lu", static_cast<unsigned long>(left));
    return true;
}

bool DataQueue::wait_take(QueueEvent& out, int timeout_ms) {
    size_t left = 0;
    {
        MutexLock lock(mutex_);
        if (!lock.wait_for(added_, std::chrono::milliseconds(timeout_ms),
                           [this]() NO_THREAD_SAFETY_ANALYSIS { return !events_.empty(); }))
            return false;
        take_locked(out);
        left = events_.size();
    }
    zc_log2(ZC_LOG_REASON("leave_data_queue") "left size:%lu", static_cast<unsigned long>(left));
    return true;
}

size_t DataQueue::size() const {
    MutexLock lock(mutex_);
    return events_.size();
}

}  // namespace ZeltCloud
