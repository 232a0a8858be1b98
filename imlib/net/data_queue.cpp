#include "imlib/net/data_queue.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include "imlib/base/log.h"

namespace ZeltCloud {

namespace {

// The monotonic clock `ms` milliseconds from now.
timespec monotonic_after(int ms) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (ms < 0) ms = 0;
    const long long ns = static_cast<long long>(t.tv_nsec) + static_cast<long long>(ms % 1000) * 1000000LL;
    t.tv_sec += ms / 1000 + static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return t;
}

void log_left(size_t left) {
    zc_log2(ZC_LOG_REASON("leave_data_queue") "left size:%lu", static_cast<unsigned long>(left));
}

}  // namespace

DataQueue::DataQueue() { sem_init(&wake_, 0, 0); }

DataQueue::~DataQueue() { sem_destroy(&wake_); }

void DataQueue::add(QueueEvent event) {
    size_t size = 0;
    bool wake = false;
    {
        MutexLock lock(mutex_);
        events_.push_back(std::move(event));
        size = events_.size();
        wake = sleeping_;
        sleeping_ = false;
    }
    if (wake) sem_post(&wake_);
    zc_log2(ZC_LOG_REASON("add_data_queue") "size:%lu", static_cast<unsigned long>(size));
}

bool DataQueue::take_locked(QueueEvent& out, size_t* left) {
    if (events_.empty()) return false;
    out = std::move(events_.front());
    events_.pop_front();
    *left = events_.size();
    return true;
}

bool DataQueue::take(QueueEvent& out) {
    size_t left = 0;
    {
        MutexLock lock(mutex_);
        if (!take_locked(out, &left)) return false;
    }
    log_left(left);
    return true;
}

bool DataQueue::sleep_until(const timespec& deadline) {
    for (;;) {
        if (sem_clockwait(&wake_, CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool DataQueue::wait_take(QueueEvent& out, int timeout_ms) {
    MutexLock waiter(waiter_mutex_);
    const timespec deadline = monotonic_after(timeout_ms);
    for (;;) {
        size_t left = 0;
        bool taken = false;
        {
            MutexLock lock(mutex_);
            taken = take_locked(out, &left);
            if (!taken) sleeping_ = true;
        }
        if (taken) {
            log_left(left);
            return true;
        }
        if (sleep_until(deadline)) continue;  // posted: an event came, or a stray post (below)
        // Timed out. An adder that came meanwhile has cleared the mark and
        // posts: that post may wake the next wait once for nothing, which
        // then looks at the queue and sleeps again.
        {
            MutexLock lock(mutex_);
            sleeping_ = false;
            taken = take_locked(out, &left);
        }
        if (taken) log_left(left);
        return taken;
    }
}

size_t DataQueue::size() const {
    MutexLock lock(mutex_);
    return events_.size();
}

}  // namespace ZeltCloud
