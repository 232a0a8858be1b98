// The process-wide one-shot timers of the application layer. A polling thread
// (alive only while timers exist) checks due times on the process clock every
// 100 ms and posts each due timer to the loop thread, where its callback runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>

#include "imlib/base/thread_annotations.h"

namespace ZeltIM {

// The id that means "no timer".
constexpr int32_t kNoTimer = -1;

class TimerService {
public:
    // How long the polling thread waits between two walks.
    static constexpr int kPollIntervalMs = 100;

    static TimerService& instance();

    // Enables addTimer; later calls change nothing.
    void start();
    bool started() const;

    // Adds a one-shot timer due `delay_ms` from now on the process clock;
    // answers its id, or kNoTimer before start().
    int32_t addTimer(int64_t delay_ms, std::function<void()> callback);
    // kNoTimer: true. Unknown id: false. Waiting: removed, true. Fired and
    // its event not run yet: marked cancelled (the callback never runs), true.
    // Running or done: false. The caller's id is left as it is.
    bool cancelTimer(const int32_t& id);

    // Wakes the polling thread for a walk now (tests that moved the clock).
    void wake();
    // Whether a polling thread runs, and how many were started so far.
    bool polling() const;
    uint64_t pollingThreadsStarted() const;
    // Walks of the timer list made so far.
    uint64_t walks() const;
    size_t size() const;

private:
    struct TimerRecord {
        std::function<void()> callback;
        int64_t due_ms = 0;
        bool fired = false;
        bool running = false;
        bool done = false;
        bool cancelled = false;
    };
    class TimerEvent;

    TimerService() = default;
    void poll() EXCLUDES(mutex_);
    // Ends the polling thread for good (process exit).
    void stop_polling() EXCLUDES(mutex_);
    // The loop thread runs (or, when the event is destroyed unrun, drops) a fired timer.
    void run_fired(int32_t id);
    void drop_fired(int32_t id);

    mutable ZeltCloud::Mutex mutex_;  // also guards every record's flags
    std::condition_variable wake_;
    bool started_ GUARDED_BY(mutex_) = false;
    bool polling_ GUARDED_BY(mutex_) = false;
    bool wake_requested_ GUARDED_BY(mutex_) = false;
    bool exiting_ GUARDED_BY(mutex_) = false;
    int32_t next_id_ GUARDED_BY(mutex_) = 0;
    uint64_t threads_started_ GUARDED_BY(mutex_) = 0;
    uint64_t walks_ GUARDED_BY(mutex_) = 0;
    std::map<int32_t, TimerRecord> timers_ GUARDED_BY(mutex_);  // by id, which is also adding order
};

}  // namespace ZeltIM
