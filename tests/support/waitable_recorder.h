// WaitableRecorder: what listeners record on the client's threads, for the
// test thread to read and to wait on. Each record runs under one lock and
// wakes every waiter before the lock is let go (a waiter may destroy the
// recorder as soon as it sees the change); a wait gives up after its timeout (real time: it bounds
// how long a test waits for loopback traffic, never a protocol timeout, which
// tests drive through the manual clock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace ZeltTest {

class WaitableRecorder {
public:
    explicit WaitableRecorder(std::chrono::milliseconds default_timeout = std::chrono::seconds(20))
        : default_timeout_(default_timeout) {}

    // Runs change() and wakes the waiters, under the lock.
    template <class F>
    void record(F&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        cv_.notify_all();
    }

    // Waits until done() holds (checked under the lock); false when the
    // timeout passed first.
    template <class P>
    bool wait(P&& done) const {
        return wait(std::forward<P>(done), default_timeout_);
    }
    template <class P>
    bool wait(P&& done, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, std::forward<P>(done));
    }

    // Runs look() under the lock and answers what it returns.
    template <class F>
    auto read(F&& look) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return look();
    }

private:
    const std::chrono::milliseconds default_timeout_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
};

}  // namespace ZeltTest
