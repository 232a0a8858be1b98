// Listener slots: a listener may replace listeners from inside its own
// callback, and two threads never run one slot's listener at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "imlib/core/listener_slot.h"
#include "imlib/base/listeners.h"

namespace ZeltCloud {
namespace {

// Counts calls and how many threads are inside onStatus at once; most_inside keeps the peak.
struct StatusRecorder : UserStatusListener {
    ListenerSlot<UserStatusListener>* slot = nullptr;
    UserStatusListener* replacement = nullptr;
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::atomic<int> calls{0};
    void onStatus(const std::string&, const std::string&) override {
        const int now = ++inside;
        int seen = most_inside.load();
        // On failure, compare_exchange_weak reloads seen, so the loop stops once the peak is at
        // least now.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        ++calls;
        // Replacing the slot's listener from inside its own callback; the slot must not deadlock
        // on this.
        if (slot && replacement) slot->set(replacement);
        // Yielding while inside widens the window in which an unserialised call would overlap.
        std::this_thread::yield();
        --inside;
    }
};

TEST(ListenerSlotTest, CallbackMayReplaceTheListener) {
    ListenerSlot<UserStatusListener> slot;
    // An empty slot returns false without running the lambda.
    EXPECT_FALSE(slot.call([](UserStatusListener& l) { l.onStatus("n", "u"); }));
    StatusRecorder first, second;
    first.slot = &slot;
    first.replacement = &second;
    slot.set(&first);
    EXPECT_TRUE(slot.call([](UserStatusListener& l) { l.onStatus("n", "u"); }));
    EXPECT_EQ(slot.get(), &second);
    EXPECT_TRUE(slot.call([](UserStatusListener& l) { l.onStatus("n", "u"); }));
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1);
}

TEST(ListenerSlotTest, CallsAreSerialised) {
    ListenerSlot<UserStatusListener> slot;
    StatusRecorder listener;
    slot.set(&listener);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) slot.call([](UserStatusListener& l) { l.onStatus("n", "u"); });
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(listener.calls.load(), 2000);
    // 4 threads times 500 calls gives 2000. A peak of 1 shows that no two calls overlapped.
    EXPECT_EQ(listener.most_inside.load(), 1);
}

}  // namespace
}  // namespace ZeltCloud
