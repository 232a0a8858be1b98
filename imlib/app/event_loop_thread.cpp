#include "imlib/app/event_loop_thread.h"

#include <chrono>

namespace ZeltIM {

using ZeltCloud::MutexLock;

EventLoopThread::EventLoopThread() {
    thread_ = std::thread([this] { loop(); });
    thread_id_ = thread_.get_id();
}

EventLoopThread::~EventLoopThread() {
    stop();
    if (thread_.joinable()) thread_.join();
    // A poster whose runnable already ran may still be about to wake the
    // (now ended) loop; the condition variable must outlive that call.
    while (waking_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void EventLoopThread::post(std::unique_ptr<MainLoopRunnable> runnable) {
    if (!runnable) return;
    {
        MutexLock lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(runnable));
            ++posted_;
            waking_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (runnable) {
        // Destroyed outside the lock: a destructor may post again.
        runnable.reset();
        return;
    }
    // Woken after the lock is let go, so the loop thread does not wake only
    // to wait for the lock this thread still holds.
    cv_.notify_all();
    waking_.fetch_sub(1, std::memory_order_release);
}

void EventLoopThread::stop() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
    }
    if (on_loop_thread()) return;
    if (thread_.joinable()) thread_.join();
}

bool EventLoopThread::wait_idle(int timeout_ms) {
    MutexLock lock(mutex_);
    const uint64_t target = posted_;
    return lock.wait_for(cv_, std::chrono::milliseconds(timeout_ms),
                         [&]() NO_THREAD_SAFETY_ANALYSIS { return finished_ >= target; });
}

void EventLoopThread::loop() {
    bool ran = false;  // a runnable ran since the lock was last held
    for (;;) {
        std::unique_ptr<MainLoopRunnable> next;
        {
            MutexLock lock(mutex_);
            if (ran) {
                ++finished_;
                cv_.notify_all();
            }
            lock.wait(cv_, [this]() NO_THREAD_SAFETY_ANALYSIS { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping and drained
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run and destroyed without the lock: either may post again.
        next->run();
        next.reset();
        ran = true;
    }
}

}  // namespace ZeltIM
