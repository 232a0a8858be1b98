// The client's data queue: a FIFO of QueueEvent filled by the channel worker and
// drained by the client's dispatch thread. One mutex guards it. A taker that
// finds it empty sleeps on a semaphore that the next adder posts, so handing
// over an event costs one system call on each side, and none while the taker
// is busy.
#pragma once

#include <semaphore.h>

#include <cstddef>
#include <deque>

#include "imlib/base/thread_annotations.h"

#include "imlib/net/queue_event.h"

namespace ZeltCloud {

class DataQueue {
public:
    DataQueue();
    ~DataQueue();
    DataQueue(const DataQueue&) = delete;
    DataQueue& operator=(const DataQueue&) = delete;

    // Appends the event (taking its packet and waiter) and logs the new size.
    void add(QueueEvent event) EXCLUDES(mutex_);
    // Takes the front event into `out`; false when the queue is empty.
    bool take(QueueEvent& out) EXCLUDES(mutex_);
    // As take, waiting up to `timeout_ms` of real time for an event. One
    // thread waits at a time: another waiter queues behind it first.
    bool wait_take(QueueEvent& out, int timeout_ms) EXCLUDES(mutex_, waiter_mutex_);
    size_t size() const EXCLUDES(mutex_);

private:
    // Takes the front event; false when there is none.
    bool take_locked(QueueEvent& out, size_t* left) REQUIRES(mutex_);
    // Sleeps until posted or until `deadline`; false when the deadline passed.
    bool sleep_until(const struct timespec& deadline);

    mutable Mutex mutex_;
    std::deque<QueueEvent> events_ GUARDED_BY(mutex_);
    // The waiter found the queue empty and sleeps (or is about to) on
    // `wake_`; the next adder clears it and posts once. Not a condition
    // variable: its woken waiter takes the lock back marked as contended, and
    // letting it go then costs another system call for every event.
    bool sleeping_ GUARDED_BY(mutex_) = false;
    sem_t wake_;
    Mutex waiter_mutex_;  // one waiter at a time
};

}  // namespace ZeltCloud
