// The loop thread: runnables posted from many threads each run once, in each
// poster's order, on the one loop thread; runnables that can no longer run
// are destroyed, never leaked; the platform hands posts to the installed loop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imlib/app/event_loop_thread.h"
#include "imlib/app/platform.h"
#include "tests/app/app_test_support.h"

namespace ZeltIM {
namespace {

using testing_support::eventually;
using testing_support::LoopGate;

// Counts how often it runs and whether it was destroyed.
class Probe final : public MainLoopRunnable {
public:
    Probe(std::atomic<int>* runs, std::atomic<int>* destroyed) : runs_(runs), destroyed_(destroyed) {}
    ~Probe() override { ++*destroyed_; }
    void run() override { ++*runs_; }

private:
    std::atomic<int>* runs_;
    std::atomic<int>* destroyed_;
};

TEST(MainLoopTest, PostsFromEightThreadsRunOnceEachInPosterOrderOnTheLoopThread) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    EventLoopThread loop;
    std::vector<std::vector<int>> seen(kThreads);  // written on the loop thread only
    std::atomic<int> off_thread{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                loop.post(make_runnable([&, t, i] {
                    if (!loop.on_loop_thread()) ++off_thread;
                    seen[t].push_back(i);
                }));
            }
        });
    }
    for (std::thread& p : posters) p.join();
    ASSERT_TRUE(loop.wait_idle());
    EXPECT_EQ(off_thread.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(MainLoopTest, StopRunsWhatIsQueuedAndLaterPostsAreDestroyedUnrun) {
    std::atomic<int> runs{0}, destroyed{0};
    auto loop = std::make_unique<EventLoopThread>();
    {
        LoopGate gate;
        gate.hold(*loop);
        for (int i = 0; i < 5; ++i) loop->post(std::make_unique<Probe>(&runs, &destroyed));
        std::thread stopper([&] { loop->stop(); });
        // stop() waits for the queue; open the gate once it has begun.
        ASSERT_TRUE(eventually([&] { return loop->stopping(); }));
        EXPECT_EQ(runs.load(), 0);
        gate.release();
        stopper.join();
    }
    EXPECT_EQ(runs.load(), 5);
    EXPECT_EQ(destroyed.load(), 5);
    loop->post(std::make_unique<Probe>(&runs, &destroyed));
    EXPECT_EQ(runs.load(), 5);
    EXPECT_EQ(destroyed.load(), 6);
    loop.reset();
}

// A poster wakes the loop after letting its lock go; by then the runnable may
// already have run and the loop be destroyed by whoever waited for it. The
// destruction must wait for that wake-up (a sanitizer reports the loop's
// memory used after it was freed otherwise).
TEST(MainLoopTest, LoopMayBeDestroyedOnceARunnablePostedFromAnotherThreadHasRun) {
    for (int i = 0; i < 200; ++i) {
        auto loop = std::make_unique<EventLoopThread>();
        std::atomic<bool> ran{false};
        EventLoopThread* target = loop.get();
        std::thread poster([&] { target->post(make_runnable([&] { ran = true; })); });
        while (!ran.load()) std::this_thread::yield();
        loop.reset();
        poster.join();
    }
}

TEST(MainLoopTest, RunnablePostedFromARunnableRunsAfterIt) {
    EventLoopThread loop;
    std::vector<int> order;
    loop.post(make_runnable([&] {
        loop.post(make_runnable([&] { order.push_back(2); }));
        order.push_back(1);
    }));
    ASSERT_TRUE(loop.wait_idle());  // the first, which posted the second before it ended
    ASSERT_TRUE(loop.wait_idle());  // the second
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainLoopTest, PlatformPostsToTheInstalledLoopAndDropsWithoutOne) {
    std::atomic<int> runs{0}, destroyed{0};
    platform().setMainLoop(nullptr);
    platform().post(std::make_unique<Probe>(&runs, &destroyed));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(destroyed.load(), 1);

    auto loop = std::make_shared<EventLoopThread>();
    platform().setMainLoop(loop);
    platform().post(std::make_unique<Probe>(&runs, &destroyed));
    ASSERT_TRUE(loop->wait_idle());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(destroyed.load(), 2);
    platform().setMainLoop(nullptr);
}

}  // namespace
}  // namespace ZeltIM
