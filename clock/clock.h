// Time source of the whole library: wall-clock milliseconds and seconds and a
// monotonic millisecond tick. Every timer, timeout and time stamp reads the
// process clock, so tests can install a ManualClock and drive time instead of
// sleeping.
#pragma once

#include <atomic>
#include <cstdint>

namespace ZeltCloud {

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since 1970-01-01 UTC.
    virtual int64_t now_ms() const = 0;
    // Monotonic milliseconds from an arbitrary origin; never goes backwards.
    virtual int64_t tick_ms() const = 0;
    // Seconds since 1970-01-01 UTC.
    int64_t now_s() const { return now_ms() / 1000; }
};

// The real clocks of the system.
class SystemClock final : public IClock {
public:
    int64_t now_ms() const override;
    int64_t tick_ms() const override;
};

// A clock that moves only when told to. Thread-safe: any thread may read it
// while a test advances it.
class ManualClock final : public IClock {
public:
    explicit ManualClock(int64_t wall_ms = 1700000000000LL, int64_t tick_ms = 1000000)
        : wall_(wall_ms), tick_(tick_ms) {}
    int64_t now_ms() const override { return wall_.load(); }
    int64_t tick_ms() const override { return tick_.load(); }
    // Moves both the wall clock and the tick forward.
    void advance(int64_t ms) {
        wall_.fetch_add(ms);
        tick_.fetch_add(ms);
    }
    void set_wall_ms(int64_t ms) { wall_.store(ms); }

private:
    std::atomic<int64_t> wall_;
    std::atomic<int64_t> tick_;
};

// The process clock (a SystemClock unless a test installed another one).
IClock& clock();
// Installs a clock for the process; nullptr restores the system clock. The
// caller keeps ownership and must keep it alive while it is installed.
void set_clock(IClock* c);

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(IClock* c) { set_clock(c); }
    ~ScopedClock() { set_clock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace ZeltCloud
