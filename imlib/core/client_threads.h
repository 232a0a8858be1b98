// The client's two threads and their shared stop flag: the dispatch thread,
// which drains the data queue, and the timer thread, which does the
// once-a-second work. Both end promptly when the stop flag is set.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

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
    bool start(DispatchRound dispatch, TimerRound timer);
    // Sets the stop flag and wakes both threads; does not wait for them.
    void request_stop();
    // Waits for both threads to end. Must not be called from either of them.
    void join();
    // request_stop() then join().
    void stop_and_join();

    bool stop_requested() const;
    // True while both threads have handles (started and not yet joined).
    bool running() const;
    // Makes an idle dispatch thread look for work at once.
    void wake_dispatch();

private:
    void dispatch_loop(const DispatchRound& round);
    void timer_loop(const TimerRound& round);

    mutable std::mutex mutex_;  // the stop flag and the wake mark
    std::condition_variable cv_;
    bool stop_ = true;
    bool dispatch_wake_ = false;

    mutable std::mutex handles_mutex_;  // the two thread handles
    std::thread dispatch_;
    std::thread timer_;
};

}  // namespace ZeltCloud
