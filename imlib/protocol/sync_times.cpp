#include "imlib/protocol/sync_times.h"

#include <algorithm>

namespace ZeltCloud {

CSyncTimes& CSyncTimes::instance() {
    static CSyncTimes times;
    return times;
}

int64_t CSyncTimes::inbox() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inbox_;
}

int64_t CSyncTimes::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

int64_t CSyncTimes::latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::max(inbox_, sent_);
}

void CSyncTimes::advance(bool inbox, int64_t time) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t& slot = inbox ? inbox_ : sent_;
    if (time > slot) slot = time;
}

void CSyncTimes::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_ = 0;
    sent_ = 0;
}

}  // namespace ZeltCloud
