// Waiting in tests for something another thread does: bounded, in short real
// steps, so a fault shows as a failed expectation instead of a hung test.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace ZeltTest {

// True as soon as done() holds; false once timeout_ms passed without it.
template <class Done>
bool eventually(Done&& done, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ZeltTest
