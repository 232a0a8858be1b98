/*
 * Runs the client's dispatch and timer threads over one stop flag and one condition variable.
 * start stops and joins any earlier pair, clears the flags, then creates both threads under the
 * handle lock. A stop sets the flag and notifies; join swaps the handles out first and waits
 * outside the lock. The dispatch loop goes straight on while its round reports work and otherwise
 * sleeps up to 10 ms or until woken; the timer loop runs its round whenever the process clock
 * passes the due tick.
 */
#include "imlib/core/client_threads.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "clock/clock.h"

namespace ZeltCloud {

ClientThreads::~ClientThreads() { stop_and_join(); }

bool ClientThreads::start(DispatchRound dispatch, TimerRound timer) {
    stop_and_join();
    {
        MutexLock lock(mutex_);
        stop_ = false;
        dispatch_wake_ = false;
    }
    MutexLock handles(handles_mutex_);
    try {
        // If creating the dispatch thread throws, the timer thread already runs, so the catch
        // stops and joins it and nothing is left running.
        timer_ = std::thread([this, timer = std::move(timer)] { timer_loop(timer); });
        dispatch_ = std::thread([this, dispatch = std::move(dispatch)] { dispatch_loop(dispatch); });
    } catch (const std::system_error&) {
        request_stop();
        if (timer_.joinable()) timer_.join();
        if (dispatch_.joinable()) dispatch_.join();
        return false;
    }
    return true;
}

void ClientThreads::request_stop() {
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

void ClientThreads::join() {
    std::thread dispatch, timer;
    {
        MutexLock handles(handles_mutex_);
        // Handles are swapped out under the lock and joined outside it, so running() does not wait
        // on a thread's end and a second join finds empty handles.
        dispatch.swap(dispatch_);
        timer.swap(timer_);
    }
    if (dispatch.joinable()) dispatch.join();
    if (timer.joinable()) timer.join();
}

void ClientThreads::stop_and_join() {
    request_stop();
    join();
}

bool ClientThreads::stop_requested() const {
    MutexLock lock(mutex_);
    return stop_;
}

bool ClientThreads::running() const {
    MutexLock handles(handles_mutex_);
    return dispatch_.joinable() && timer_.joinable();
}

void ClientThreads::wake_dispatch() {
    {
        MutexLock lock(mutex_);
        dispatch_wake_ = true;
    }
    cv_.notify_all();
}

void ClientThreads::dispatch_loop(const DispatchRound& round) {
    for (;;) {
        if (stop_requested()) return;
        if (round && round()) continue;
        MutexLock lock(mutex_);
        lock.wait_for(cv_, std::chrono::milliseconds(kDispatchIdleMs),
                      [this]() NO_THREAD_SAFETY_ANALYSIS { return stop_ || dispatch_wake_; });
        dispatch_wake_ = false;
    }
}

void ClientThreads::timer_loop(const TimerRound& round) {
    int64_t due = clock().tick_ms() + kTimerPeriodMs;
    for (;;) {
        {
            MutexLock lock(mutex_);
            if (stop_) return;
            const int64_t now = clock().tick_ms();
            if (now < due) {
                // Woken early by a stop; otherwise the clock is read again.
                lock.wait_for(cv_, std::chrono::milliseconds(std::min(due - now, kClockPollMs)),
                              [this]() NO_THREAD_SAFETY_ANALYSIS { return stop_; });
                continue;
            }
        }
        if (round) round();
        // Due is taken after the round, so a round lasting 300 ms leaves the next one due 1000 ms
        // after it ended, not after it began.
        due = clock().tick_ms() + kTimerPeriodMs;
    }
}

}  // namespace ZeltCloud
