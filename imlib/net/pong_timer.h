// Keep-alive bookkeeping of one channel socket: the outstanding ping, the pong
// deadline derived from the CONNECT round trip, and traffic seen while a ping
// waits. All times are milliseconds of the process tick clock.
#pragma once

#include <cstdint>

#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

class PongTimer {
public:
    enum class Check { kIdle, kWaiting, kTimedOut };

    // Shortest spacing of two pings and the pong timeout before any CONNACK.
    static constexpr int64_t kPingSpacingMs = 10000;
    static constexpr int64_t kDefaultTimeoutMs = 3000;

    // Pong timeout for a CONNECT round trip of `rtt_ms`.
    static int64_t timeout_for_round_trip(int64_t rtt_ms);
    void set_round_trip(int64_t rtt_ms);

    // Starts a ping at `now_ms` unless one started less than 10000 ms ago.
    bool start_ping(int64_t now_ms);
    void on_pong();
    // Called for every PUBLISH, PUBACK and QUERYACK received.
    void on_traffic();
    // Stops any further pong check (the socket is going away).
    void stop();
    // One pong check at `now_ms`; `suspended` while a large response streams in.
    Check check(int64_t now_ms, bool suspended);

    int64_t timeout_ms() const;
    int64_t ping_time_ms() const;

private:
    mutable Mutex mutex_;
    bool pong_received_ GUARDED_BY(mutex_) = true;  // nothing awaited before the first ping
    bool traffic_during_ping_ GUARDED_BY(mutex_) = false;
    int64_t ping_time_ms_ GUARDED_BY(mutex_) = 0;
    int64_t timeout_ms_ GUARDED_BY(mutex_) = kDefaultTimeoutMs;
};

}  // namespace ZeltCloud
