// The client's dispatch and timer threads: they run their rounds, the timer
// follows the process clock, and a stop ends both promptly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "imlib/core/client.h"
#include "imlib/core/client_threads.h"
#include "clock/clock.h"
#include "tests/core/client_test_support.h"
#include "tests/support/eventually.h"

namespace ZeltCloud {
namespace {

using namespace std::chrono_literals;

using ZeltTest::eventually;

// The timer fires once for every 1000 ms of process clock; sleeping three clock polls gives the
// thread time to act if it wrongly would.
TEST(ClientThreadsTest, TimerRoundsFollowTheProcessClock) {
    ManualClock manual;
    ScopedClock scoped(&manual);
    std::atomic<int> timer_rounds{0};
    ClientThreads threads;
    // A null dispatch callback starts the threads with only the timer doing work.
    ASSERT_TRUE(threads.start(nullptr, [&] { ++timer_rounds; }));
    EXPECT_TRUE(threads.running());

    // Real time passing does not move the timer; the process clock does.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ClientThreads::kClockPollMs));
    EXPECT_EQ(timer_rounds.load(), 0);
    // 999 ms is one short of a round; the next 1 ms reaches 1000 and fires exactly one round.
    manual.advance(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ClientThreads::kClockPollMs));
    EXPECT_EQ(timer_rounds.load(), 0);
    manual.advance(1);
    EXPECT_TRUE(eventually([&] { return timer_rounds.load() == 1; }));
    // The next round is a full second after the previous one.
    manual.advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ClientThreads::kClockPollMs));
    EXPECT_EQ(timer_rounds.load(), 1);
    manual.advance(500);
    EXPECT_TRUE(eventually([&] { return timer_rounds.load() == 2; }));
    threads.stop_and_join();
    EXPECT_FALSE(threads.running());
}

// Dispatch keeps calling its callback while it returns true; false means idle until wake_dispatch
// or the idle period.
TEST(ClientThreadsTest, DispatchRunsUntilIdleAndWakesOnRequest) {
    std::atomic<int> work{3};
    std::atomic<int> rounds{0};
    ClientThreads threads;
    ASSERT_TRUE(threads.start(
        [&] {
            ++rounds;
            // Three units of work are used up in three true rounds, after which a false round
            // makes the thread idle.
            if (work.load() == 0) return false;
            --work;
            return true;
        },
        nullptr));
    EXPECT_TRUE(eventually([&] { return work.load() == 0; }));
    work = 2;
    threads.wake_dispatch();
    EXPECT_TRUE(eventually([&] { return work.load() == 0; }));
    threads.stop_and_join();
    const int after_stop = rounds.load();
    // Five idle periods with no new round show the dispatch thread really ended at stop_and_join.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * ClientThreads::kDispatchIdleMs));
    EXPECT_EQ(rounds.load(), after_stop);
}

TEST(ClientThreadsTest, StopIsPromptAndRestartWorks) {
    ManualClock manual;  // never advanced: a stop must not wait for the clock
    ScopedClock scoped(&manual);
    std::atomic<int> dispatch_rounds{0};
    ClientThreads threads;
    // Three start/stop cycles on one object; each start must clear the stop request the last stop
    // left.
    for (int start = 0; start < 3; ++start) {
        ASSERT_TRUE(threads.start([&] { ++dispatch_rounds; return false; }, [] {}));
        EXPECT_FALSE(threads.stop_requested());
        const int before = dispatch_rounds.load();
        EXPECT_TRUE(eventually([&] { return dispatch_rounds.load() > before; }));
        const auto began = std::chrono::steady_clock::now();
        threads.stop_and_join();
        // A stop must end within a second even though the timer's clock never moves.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
        EXPECT_TRUE(threads.stop_requested());
        EXPECT_FALSE(threads.running());
    }
}

TEST(ClientThreadsTest, ClientStartsThreadsInInitAndRestartsThemOnReset) {
    ManualClock manual;
    ScopedClock scoped(&manual);
    testing_support::TempDir dir;
    ZCloudClient& client = ZCloudClient::instance();
    EXPECT_FALSE(client.threads().running());
    ASSERT_NE(ZCloudClient::init("key1", "app", "dev", dir.path().c_str()), nullptr);
    EXPECT_TRUE(client.threads().running());

    const auto began = std::chrono::steady_clock::now();
    // A second init on the same singleton must replace the running threads within a second and
    // leave them running with no stop request pending.
    ASSERT_NE(ZCloudClient::init("key2", "app", "dev", dir.path().c_str()), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_TRUE(client.threads().running());
    EXPECT_FALSE(client.threads().stop_requested());

    // A reset at exit only tells the threads to stop.
    client.reset(false);
    EXPECT_TRUE(client.threads().stop_requested());
    client.threads().join();
    EXPECT_FALSE(client.threads().running());
}

}  // namespace
}  // namespace ZeltCloud
