/*
 * Holds, for the whole process, the newest inbox and sent sync times behind one mutex; every
 * accessor locks it, so callers on any thread see a consistent pair.
 */
#include "imlib/protocol/sync_times.h"

#include <algorithm>

namespace ZeltCloud {

SyncTimes& SyncTimes::instance() {
    static SyncTimes times;
    return times;
}

int64_t SyncTimes::inbox() const {
    MutexLock lock(mutex_);
    return inbox_;
}

int64_t SyncTimes::sent() const {
    MutexLock lock(mutex_);
    return sent_;
}

int64_t SyncTimes::latest() const {
    MutexLock lock(mutex_);
    return std::max(inbox_, sent_);
}

void SyncTimes::advance(bool inbox, int64_t time) {
    MutexLock lock(mutex_);
    int64_t& slot = inbox ? inbox_ : sent_;
    // Only raises: with inbox_ at 7, advance(true, 5) leaves it at 7.
    if (time > slot) slot = time;
}

void SyncTimes::reset() {
    MutexLock lock(mutex_);
    inbox_ = 0;
    sent_ = 0;
}

}  // namespace ZeltCloud
