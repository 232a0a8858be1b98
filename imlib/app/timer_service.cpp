#include "imlib/app/timer_service.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "imlib/app/main_loop.h"
#include "imlib/app/platform.h"

namespace ZeltIM {

// Carries one fired timer to the loop thread. Destroyed without running (the
// loop stopped), it marks the timer done so that the polling thread can
// remove it.
class TimerService::TimerEvent final : public MainLoopRunnable {
public:
    TimerEvent(TimerService& service, int32_t id) : service_(service), id_(id) {}
    ~TimerEvent() override {
        if (!ran_) service_.drop_fired(id_);
    }
    void run() override {
        ran_ = true;
        service_.run_fired(id_);
    }

private:
    TimerService& service_;
    int32_t id_;
    bool ran_ = false;
};

TimerService& TimerService::instance() {
    static TimerService* service = new TimerService();  // lives for the process
    return *service;
}

void TimerService::start() {
    ZeltCloud::MutexLock lock(mutex_);
    if (started_) return;
    started_ = true;
    // The polling thread must not outlive the process's static objects (the
    // clock among them): at exit it is told to end, and waited for briefly.
    std::atexit([] { TimerService::instance().stop_polling(); });
}

void TimerService::stop_polling() {
    ZeltCloud::MutexLock lock(mutex_);
    exiting_ = true;
    wake_.notify_all();
    lock.wait_for(wake_, std::chrono::seconds(1), [this]() NO_THREAD_SAFETY_ANALYSIS { return !polling_; });
}

bool TimerService::started() const {
    ZeltCloud::MutexLock lock(mutex_);
    return started_;
}

int32_t TimerService::addTimer(int64_t delay_ms, std::function<void()> callback) {
    ZeltCloud::MutexLock lock(mutex_);
    if (!started_ || exiting_) return kNoTimer;
    const int32_t id = next_id_++;
    TimerRecord record;
    record.callback = std::move(callback);
    record.due_ms = ZeltCloud::clock().now_ms() + delay_ms;
    timers_.emplace(id, std::move(record));
    if (!polling_) {
        // Detached: it ends on its own with the last timer, and the service
        // it uses lives for the process.
        polling_ = true;
        ++threads_started_;
        std::thread([this] { poll(); }).detach();
    }
    return id;
}

bool TimerService::cancelTimer(const int32_t& id) {
    if (id == kNoTimer) return true;
    ZeltCloud::MutexLock lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    TimerRecord& t = it->second;
    if (!t.fired) {
        timers_.erase(it);
        return true;
    }
    if (t.done || t.running || t.cancelled) return false;
    t.cancelled = true;
    return true;
}

void TimerService::wake() {
    ZeltCloud::MutexLock lock(mutex_);
    wake_requested_ = true;
    wake_.notify_all();
}

bool TimerService::polling() const {
    ZeltCloud::MutexLock lock(mutex_);
    return polling_;
}

uint64_t TimerService::pollingThreadsStarted() const {
    ZeltCloud::MutexLock lock(mutex_);
    return threads_started_;
}

uint64_t TimerService::walks() const {
    ZeltCloud::MutexLock lock(mutex_);
    return walks_;
}

size_t TimerService::size() const {
    ZeltCloud::MutexLock lock(mutex_);
    return timers_.size();
}

void TimerService::poll() {
    std::vector<int32_t> due;
    for (bool first = true;; first = false) {
        // Posting is a call into the loop: made without the timer lock.
        for (int32_t id : due) platform().post(std::make_unique<TimerEvent>(*this, id));
        due.clear();
        ZeltCloud::MutexLock lock(mutex_);
        if (!first) {
            lock.wait_for(wake_, std::chrono::milliseconds(kPollIntervalMs),
                          [this]() NO_THREAD_SAFETY_ANALYSIS { return wake_requested_ || exiting_; });
            wake_requested_ = false;
        }
        if (exiting_) {
            polling_ = false;
            wake_.notify_all();
            return;
        }
        const int64_t now = ZeltCloud::clock().now_ms();
        for (auto it = timers_.begin(); it != timers_.end();) {
            TimerRecord& t = it->second;
            if ((t.fired || t.cancelled) && t.done) {
                it = timers_.erase(it);
                continue;
            }
            if (now > t.due_ms && !t.running && !t.fired && !t.cancelled) {
                t.fired = true;
                due.push_back(it->first);
            }
            ++it;
        }
        ++walks_;
        if (timers_.empty() && due.empty()) {
            polling_ = false;
            wake_.notify_all();
            return;
        }
    }
}

void TimerService::run_fired(int32_t id) {
    std::function<void()> callback;
    {
        ZeltCloud::MutexLock lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        TimerRecord& t = it->second;
        if (t.cancelled) {
            t.done = true;
            return;
        }
        t.running = true;
        callback = t.callback;
    }
    if (callback) callback();
    ZeltCloud::MutexLock lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.done = true;
    it->second.running = false;
}

void TimerService::drop_fired(int32_t id) {
    ZeltCloud::MutexLock lock(mutex_);
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second.done = true;
}

}  // namespace ZeltIM
