// The hand-over of work to the loop thread (the script thread in the product).
// Every event the client core reports on its own threads is packed into a
// runnable on that thread and posted; all visible effects happen in `run`.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace ZeltIM {

// One unit of work for the loop thread.
class MainLoopRunnable {
public:
    virtual ~MainLoopRunnable() = default;
    virtual void run() = 0;
};

// The loop thread, whatever it is: the script runtime's (the Node binding) or
// an EventLoopThread (C++ programs and tests).
class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Safe from any thread. The loop owns the runnable from here on: it runs
    // it exactly once on the loop thread, in posting order, and destroys it
    // afterwards; one that can no longer run (the loop has stopped) is
    // destroyed without running.
    virtual void post(std::unique_ptr<MainLoopRunnable> runnable) = 0;
};

// A runnable made of a function.
class FunctionRunnable final : public MainLoopRunnable {
public:
    explicit FunctionRunnable(std::function<void()> fn) : fn_(std::move(fn)) {}
    void run() override {
        if (fn_) fn_();
    }

private:
    std::function<void()> fn_;
};

inline std::unique_ptr<MainLoopRunnable> make_runnable(std::function<void()> fn) {
    return std::make_unique<FunctionRunnable>(std::move(fn));
}

}  // namespace ZeltIM
