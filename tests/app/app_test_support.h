// Helpers shared by the application-layer tests: a loop thread installed as
// the platform's main loop (counting what is posted), running code on it and
// waiting for it, a manual clock, a private data folder, and a bounded wait.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "imlib/app/event_loop_thread.h"
#include "imlib/app/platform.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace ZeltIM {
namespace testing_support {

using ZeltTest::eventually;

// Forwards to an EventLoopThread and counts the posts.
class CountingLoop final : public MainLoop {
public:
    void post(std::unique_ptr<MainLoopRunnable> runnable) override {
        ++posted_;
        loop_.post(std::move(runnable));
    }
    EventLoopThread& loop() { return loop_; }
    int posted() const { return posted_.load(); }

private:
    std::atomic<int> posted_{0};
    EventLoopThread loop_;
};

// Runs fn on the loop thread and waits for it.
inline void on_loop(MainLoop& loop, const std::function<void()>& fn) {
    std::promise<void> done;
    loop.post(make_runnable([&] {
        fn();
        done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Holds the loop thread until released.
class LoopGate {
public:
    void hold(MainLoop& loop) {
        loop.post(make_runnable([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return open_; });
        }));
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return held_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    ~LoopGate() { release(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool open_ = false;
};

using ZeltTest::TempDir;

// A loop thread installed as the platform's main loop and a manual clock for
// the test's lifetime. Both outlive the test body: the loop is uninstalled
// and stopped before the clock goes.
class LoopFixture : public ::testing::Test {
protected:
    LoopFixture() { platform().setMainLoop(loop_); }
    ~LoopFixture() override { stop_loop(); }
    // Uninstalls the loop from the current platform and stops it: what is
    // posted from then on is dropped, so nothing reaches the test's objects.
    void stop_loop() {
        platform().setMainLoop(nullptr);
        loop_->loop().stop();
    }
    void run_on_loop(const std::function<void()>& fn) { on_loop(*loop_, fn); }
    bool on_loop_thread() const { return loop_->loop().on_loop_thread(); }

    static ZeltCloud::ManualClock& shared_clock() {
        static ZeltCloud::ManualClock* clock = new ZeltCloud::ManualClock();  // read by threads until exit
        return *clock;
    }
    ZeltCloud::ManualClock& clock_ = shared_clock();
    ZeltCloud::ScopedClock scoped_{&clock_};
    std::shared_ptr<CountingLoop> loop_ = std::make_shared<CountingLoop>();
};

}  // namespace testing_support
}  // namespace ZeltIM

#include "imlib/app/app_log.h"
#include "imlib/app/platform_posix.h"

namespace ZeltIM {
namespace testing_support {

// The POSIX platform that also keeps every log line and counts the
// background calls; installed as the process's platform while it lives.
class RecordingPlatform final : public Platform_Posix {
public:
    RecordingPlatform() {
        set_platform(this);
        set_app_debug_level(0);
    }
    ~RecordingPlatform() override {
        set_app_debug_level(3);
        set_platform(nullptr);
    }
    void writeLog(int32_t level, const std::string& tag, const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(tag + "|" + text);
        }
        Platform_Posix::writeLog(level, tag, text);
    }
    void init(const std::string& app_key, const std::string& extra) override {
        ++inits;
        Platform_Posix::init(app_key, extra);
    }
    void backgroundBegin() override { ++background_begins; }
    void backgroundEnd() override { ++background_ends; }
    bool has(const std::string& tag, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines_)
            if (l == tag + "|" + text) return true;
        return false;
    }
    size_t count(const std::string& tag, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const std::string& l : lines_) n += l == tag + "|" + text;
        return n;
    }
    std::atomic<int> inits{0};
    std::atomic<int> background_begins{0};
    std::atomic<int> background_ends{0};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testing_support
}  // namespace ZeltIM
