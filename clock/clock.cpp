/*
 * Implements the system clock with std::chrono and keeps the process clock in an atomic pointer,
 * so clock() and set_clock() may be called from different threads; passing nullptr reinstates the
 * built-in SystemClock.
 */
#include "clock/clock.h"

#include <chrono>

namespace ZeltCloud {

int64_t SystemClock::now_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::tick_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
SystemClock g_system_clock;
std::atomic<IClock*> g_clock{&g_system_clock};
}  // namespace

IClock& clock() { return *g_clock.load(std::memory_order_acquire); }

void set_clock(IClock* c) { g_clock.store(c ? c : &g_system_clock, std::memory_order_release); }

}  // namespace ZeltCloud
