#include "imlib/app/event_loop_thread.h"

#include <chrono>

namespace ZeltIM {

EventLoopThread::EventLoopThread() {
    thread_ = std::thread([this] { loop(); });
    thread_id_ = thread_.get_id();
}

EventLoopThread::~EventLoopThread() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void EventLoopThread::post(std::unique_ptr<MainLoopRunnable> runnable) {
    if (!runnable) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        // Destroyed outside the lock: a destructor may post again.
        lock.unlock();
        runnable.reset();
        return;
    }
    queue_.push_back(std::move(runnable));
    ++posted_;
    cv_.notify_all();
}

void EventLoopThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
    }
    if (on_loop_thread()) return;
    if (thread_.joinable()) thread_.join();
}

bool EventLoopThread::wait_idle(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = posted_;
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return finished_ >= target; });
}

void EventLoopThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and drained
        std::unique_ptr<MainLoopRunnable> next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        next->run();
        next.reset();
        lock.lock();
        ++finished_;
        cv_.notify_all();
    }
}

}  // namespace ZeltIM
