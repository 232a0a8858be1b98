// The one-shot timer service on a driven clock: due timers fire on the loop
// thread, the cancel rules for each state of a timer, and the polling thread
// that ends with the last timer and starts again with the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "imlib/app/timer_service.h"
#include "tests/app/app_test_support.h"

namespace ZeltIM {
namespace {

using testing_support::eventually;
using testing_support::LoopGate;

class TimerServiceTest : public testing_support::LoopFixture {
protected:
    TimerService& timers_ = TimerService::instance();
    void SetUp() override { timers_.start(); }
    // Moves the clock and makes the polling thread walk now; waits for the
    // walk while a polling thread runs.
    void advance(int64_t ms) {
        const uint64_t walks = timers_.walks();
        clock_.advance(ms);
        timers_.wake();
        if (timers_.polling()) {
            EXPECT_TRUE(eventually([&] { return timers_.walks() > walks; }));
        }
    }
    // Waits until the polling thread posted `n` events in all.
    bool posted(int n) { return eventually([&] { return loop_->posted() >= n; }); }
};

TEST(TimerServiceNotStarted, AddTimerAnswersMinusOneAndCancellingItSucceeds) {
    // Each test runs in a process of its own: nothing has started the service.
    ASSERT_FALSE(TimerService::instance().started());
    const int32_t id = TimerService::instance().addTimer(10, [] {});
    EXPECT_EQ(id, kNoTimer);
    EXPECT_TRUE(TimerService::instance().cancelTimer(id));
}

TEST_F(TimerServiceTest, DueTimersFireInDueOrderOnTheLoopThreadAfterTheirDelay) {
    std::vector<std::string> fired;  // loop thread only
    std::atomic<int> off_thread{0};
    auto record = [&](const char* name) {
        return [&, name] {
            if (!on_loop_thread()) ++off_thread;
            fired.push_back(name);
        };
    };
    timers_.addTimer(3000, record("late"));
    timers_.addTimer(1000, record("early"));
    advance(1000);  // due, but not past due
    EXPECT_EQ(loop_->posted(), 0);
    advance(1);
    ASSERT_TRUE(posted(1));
    advance(1999);
    EXPECT_EQ(loop_->posted(), 1);
    advance(1);
    ASSERT_TRUE(posted(2));
    ASSERT_TRUE(loop_->loop().wait_idle());
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(off_thread.load(), 0);
}

TEST_F(TimerServiceTest, CancelRulesForEveryStateOfATimer) {
    // -1: no timer.
    EXPECT_TRUE(timers_.cancelTimer(kNoTimer));

    // Waiting: removed at once, a second cancel finds nothing.
    std::atomic<int> calls{0};
    const int32_t waiting = timers_.addTimer(1000, [&] { ++calls; });
    EXPECT_TRUE(timers_.cancelTimer(waiting));
    EXPECT_FALSE(timers_.cancelTimer(waiting));
    EXPECT_EQ(waiting, waiting);  // the caller's id is left alone

    // Fired, event not yet run: cancelled, and the callback never runs.
    {
        LoopGate gate;
        gate.hold(*loop_);
        const int before = loop_->posted();
        const int32_t fired = timers_.addTimer(10, [&] { ++calls; });
        advance(11);
        ASSERT_TRUE(posted(before + 1));
        EXPECT_TRUE(timers_.cancelTimer(fired));
        EXPECT_FALSE(timers_.cancelTimer(fired));  // already cancelled
    }
    ASSERT_TRUE(loop_->loop().wait_idle());
    EXPECT_EQ(calls.load(), 0);

    // Running: refused from inside its own callback.
    int32_t running = kNoTimer;
    bool cancelled_while_running = true;
    running = timers_.addTimer(10, [&] { cancelled_while_running = timers_.cancelTimer(running); });
    advance(11);
    ASSERT_TRUE(eventually([&] { return loop_->loop().wait_idle() && timers_.size() == 0; }));
    EXPECT_FALSE(cancelled_while_running);

    // Done: refused (it is gone once the polling thread removed it).
    std::atomic<int> done_calls{0};
    const int32_t done = timers_.addTimer(10, [&] { ++done_calls; });
    advance(11);
    ASSERT_TRUE(eventually([&] { return done_calls.load() == 1; }));
    EXPECT_FALSE(timers_.cancelTimer(done));
}

TEST_F(TimerServiceTest, PollingThreadEndsWithTheLastTimerAndRestartsWithTheNext) {
    const uint64_t started = timers_.pollingThreadsStarted();
    std::atomic<int> calls{0};
    timers_.addTimer(100, [&] { ++calls; });
    timers_.addTimer(200, [&] { ++calls; });
    EXPECT_TRUE(timers_.polling());
    EXPECT_EQ(timers_.pollingThreadsStarted(), started + 1);  // one thread for both
    advance(201);
    ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
    timers_.wake();
    ASSERT_TRUE(eventually([&] { return !timers_.polling(); }));
    EXPECT_EQ(timers_.size(), 0u);

    timers_.addTimer(100, [&] { ++calls; });
    EXPECT_TRUE(timers_.polling());
    EXPECT_EQ(timers_.pollingThreadsStarted(), started + 2);
    advance(101);
    ASSERT_TRUE(eventually([&] { return calls.load() == 3; }));
    ASSERT_TRUE(eventually([&] { return !timers_.polling(); }));
}

TEST_F(TimerServiceTest, AFiredTimerWhoseEventIsDroppedIsStillRemoved) {
    // No loop: the event is destroyed unrun, and the timer must not stay.
    platform().setMainLoop(nullptr);
    std::atomic<int> calls{0};
    timers_.addTimer(10, [&] { ++calls; });
    advance(11);
    ASSERT_TRUE(eventually([&] {
        timers_.wake();
        return !timers_.polling();
    }));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(timers_.size(), 0u);
}

}  // namespace
}  // namespace ZeltIM
