// The client's data queue: a FIFO of QueueEvent filled by the channel worker and
// drained by the client's dispatch thread. One mutex guards it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>

#include "imlib/base/thread_annotations.h"

#include "imlib/net/queue_event.h"

namespace ZeltCloud {

class DataQueue {
public:
    // Appends the event (taking its packet and waiter) and logs the new size.
    void add(QueueEvent event);
    // Takes the front event into `out`; false when the queue is empty.
    bool take(QueueEvent& out);
    // As take, waiting up to `timeout_ms` of real time for an event.
    bool wait_take(QueueEvent& out, int timeout_ms);
    size_t size() const;

private:
    bool take_locked(QueueEvent& out) REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::condition_variable added_;
    std::deque<QueueEvent> events_ GUARDED_BY(mutex_);
};

}  // namespace ZeltCloud
