/*
 * Counts reconnection steps and turns each one into a delay using a seeded generator.
 */
#include "imlib/app/reconnect_backoff.h"

#include <algorithm>

namespace ZeltIM {

ReconnectBackoff::ReconnectBackoff(uint32_t seed) : random_(seed) {}

int64_t ReconnectBackoff::next_delay_ms() {
    const int step = step_;
    if (step_ < 16) ++step_;
    if (step == 0) return kFirstDelayMs;
    // Step 1 gives 10000 and step 3 gives 40000, while step 4 gives 80000, which is capped to
    // 60000.
    const int64_t base = std::min(kMaxDelayMs, kFirstDelayMs << std::min(step, 8));
    std::uniform_real_distribution<double> spread(1.0 - kJitter, 1.0 + kJitter);
    return static_cast<int64_t>(static_cast<double>(base) * spread(random_));
}

}  // namespace ZeltIM
