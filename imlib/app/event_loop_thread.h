// A loop thread of our own for C++ programs and tests: a queue of runnables
// drained in posting order by one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>

#include "imlib/app/main_loop.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltIM {

class EventLoopThread final : public MainLoop {
public:
    // Starts the thread.
    EventLoopThread();
    // Stops the loop (see stop()). Must not run on the loop thread.
    ~EventLoopThread() override;
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    void post(std::unique_ptr<MainLoopRunnable> runnable) override EXCLUDES(mutex_);

    // Runs everything already queued, then ends the thread; a runnable posted
    // from then on is destroyed at once without running. Called on the loop
    // thread it only marks the loop as stopping (the thread ends when the
    // queue is empty; the destructor joins it).
    void stop() EXCLUDES(mutex_);

    bool stopping() const EXCLUDES(mutex_) {
        ZeltCloud::MutexLock lock(mutex_);
        return stopping_;
    }
    bool on_loop_thread() const { return std::this_thread::get_id() == thread_id_; }
    std::thread::id thread_id() const { return thread_id_; }

    // Waits until every runnable posted before the call has run (or was
    // destroyed); false when that took longer than timeout_ms. Not from the
    // loop thread.
    bool wait_idle(int timeout_ms = 10000) EXCLUDES(mutex_);

private:
    void loop() EXCLUDES(mutex_);

    mutable ZeltCloud::Mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<MainLoopRunnable>> queue_ GUARDED_BY(mutex_);
    uint64_t posted_ GUARDED_BY(mutex_) = 0;
    uint64_t finished_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    // Posters that queued a runnable and have not yet woken the loop (they
    // do so after letting the lock go). The destructor waits for them: by
    // then the runnable may have run and its poster's caller may be the one
    // destroying the loop.
    std::atomic<int> waking_{0};
    std::thread thread_;
    std::thread::id thread_id_;
};

}  // namespace ZeltIM
