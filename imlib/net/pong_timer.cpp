/*
 * Implements the keep-alive bookkeeping declared in the header. A ping arms a deadline, and a pong
 * or stop disarms it. Traffic received while the ping waits restarts the deadline from the time of
 * the next check. Every method takes the one mutex, so calls from different threads see one
 * consistent state.
 */
#include "imlib/net/pong_timer.h"

namespace ZeltCloud {

// Example: 800 ms gives 3000, 2000 ms gives 4000 and 6000 ms gives 10000. Above 5000 the value is
// capped, since doubling would pass 10000.
int64_t PongTimer::timeout_for_round_trip(int64_t rtt_ms) {
    if (rtt_ms > 5000) return 10000;
    if (rtt_ms > 1500) return 2 * rtt_ms;
    return kDefaultTimeoutMs;
}

void PongTimer::set_round_trip(int64_t rtt_ms) {
    MutexLock lock(mutex_);
    timeout_ms_ = timeout_for_round_trip(rtt_ms);
}

bool PongTimer::start_ping(int64_t now_ms) {
    MutexLock lock(mutex_);
    // A ping_time_ms_ of 0 means no ping waits, so the spacing only holds back a new ping while
    // one is unanswered. on_pong resets it to 0, which lets the next ping start at once.
    if (ping_time_ms_ != 0 && now_ms - ping_time_ms_ < kPingSpacingMs) return false;
    ping_time_ms_ = now_ms;
    pong_received_ = false;
    // Only traffic after this ping may postpone its deadline.
    traffic_during_ping_ = false;
    return true;
}

void PongTimer::on_pong() {
    MutexLock lock(mutex_);
    pong_received_ = true;
    ping_time_ms_ = 0;
}

void PongTimer::on_traffic() {
    MutexLock lock(mutex_);
    if (!pong_received_) traffic_during_ping_ = true;
}

void PongTimer::stop() {
    MutexLock lock(mutex_);
    pong_received_ = true;
}

PongTimer::Check PongTimer::check(int64_t now_ms, bool suspended) {
    MutexLock lock(mutex_);
    if (pong_received_ || ping_time_ms_ == 0 || suspended) return Check::kIdle;
    // Traffic restarts the deadline: the full timeout counts again from now_ms. The flag is
    // cleared so that only further traffic postpones it again.
    if (traffic_during_ping_) {
        traffic_during_ping_ = false;
        ping_time_ms_ = now_ms;
        return Check::kWaiting;
    }
    if (now_ms - ping_time_ms_ < timeout_ms_) return Check::kWaiting;
    return Check::kTimedOut;
}

int64_t PongTimer::timeout_ms() const {
    MutexLock lock(mutex_);
    return timeout_ms_;
}

int64_t PongTimer::ping_time_ms() const {
    MutexLock lock(mutex_);
    return ping_time_ms_;
}

}  // namespace ZeltCloud
