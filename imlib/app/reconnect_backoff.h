// Delays between automatic reconnection attempts: the first retry after
// 5000 ms, then doubling (10, 20, 40 s) up to 60 s, each later one spread by
// ±20 % so that many clients dropped at once do not retry in lockstep.
#pragma once

#include <cstdint>
#include <random>

namespace ZeltIM {

class ReconnectBackoff {
public:
    static constexpr int64_t kFirstDelayMs = 5000;
    static constexpr int64_t kMaxDelayMs = 60000;
    static constexpr double kJitter = 0.2;

    explicit ReconnectBackoff(uint32_t seed = std::random_device{}());

    // The delay before the next retry; each call moves one step on.
    int64_t next_delay_ms();
    // Back to the first delay (after a success, a network-available event or
    // an explicit connect).
    void reset() { step_ = 0; }
    int step() const { return step_; }

private:
    int step_ = 0;
    std::mt19937 random_;
};

}  // namespace ZeltIM
