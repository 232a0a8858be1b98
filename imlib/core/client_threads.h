// The client's two threads and their shared stop flag: the dispatch thread,
// which drains the data queue, and the timer thread, which does the
// once-a-second work. Both end promptly when the stop flag is set.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

class ClientThreads {
public:
    // One round of the dispatch thread; answers true when it handled work, so
    // the thread goes straight on with the next round.
    using DispatchRound = std::function<bool()>;
    // The timer thread's work, run once per second of the process clock.
    using TimerRound = std::function<void()>;

    // Pacing of the timer thread, in process-clock milliseconds.
    static constexpr int64_t kTimerPeriodMs = 1000;
    // Longest real wait of an idle dispatch thread before it looks again.
    static constexpr int64_t kDispatchIdleMs = 10;
    // Longest real wait of the timer thread before it reads the process clock
    // again (the clock may be moved by a test rather than by time passing).
    static constexpr int64_t kClockPollMs = 20;

    ClientThreads() = default;
    ~ClientThreads();
    ClientThreads(const ClientThreads&) = delete;
    ClientThreads& operator=(const ClientThreads&) = delete;

    // Clears the stop flag and starts both threads (stopping and joining any
    // earlier pair first). Answers false, with nothing left running, when a
    // thread could not be started.
    bool start(DispatchRound dispatch, TimerRound timer) EXCLUDES(mutex_, handles_mutex_);
    // Sets the stop flag and wakes both threads; does not wait for them.
    void request_stop() EXCLUDES(mutex_);
    // Waits for both threads to end. Must not be called from either of them.
    void join() EXCLUDES(handles_mutex_);
    // request_stop() then join().
    void stop_and_join() EXCLUDES(mutex_, handles_mutex_);

    bool stop_requested() const EXCLUDES(mutex_);
    // True while both threads have handles (started and not yet joined).
    bool running() const EXCLUDES(handles_mutex_);
    // Makes an idle dispatch thread look for work at once.
    void wake_dispatch() EXCLUDES(mutex_);

private:
    void dispatch_loop(const DispatchRound& round) EXCLUDES(mutex_);
    void timer_loop(const TimerRound& round) EXCLUDES(mutex_);

    mutable Mutex mutex_;
    std::condition_variable cv_;  // signalled on a stop or a wake mark
    bool stop_ GUARDED_BY(mutex_) = true;
    bool dispatch_wake_ GUARDED_BY(mutex_) = false;

    // mutex_ may be taken inside it (a failed start), never the reverse.
    mutable Mutex handles_mutex_;
    std::thread dispatch_ GUARDED_BY(handles_mutex_);
    std::thread timer_ GUARDED_BY(handles_mutex_);
};

}  // namespace ZeltCloud
