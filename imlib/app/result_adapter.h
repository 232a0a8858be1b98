// Base of the adapters that carry one asynchronous result from the client
// core's thread to a script-side result object on the loop thread.
//
// Life of an adapter: a façade operation creates it with `new` around the
// result object it was given (the adapter owns it from then on) and hands it
// to the client core as the operation's listener; the core reports exactly
// once; the report stores the outcome and posts the adapter, which from then
// on belongs to the loop; its run() calls the result object once, and the
// loop destroys the adapter and the result object with it (also when the
// loop closes before running it). A missing result object is not called.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

#include "imlib/app/main_loop.h"
#include "imlib/app/platform.h"

namespace ZeltIM {

class ResultAdapter : public MainLoopRunnable {
protected:
    // Hands this adapter (and its ownership) to the loop thread.
    void post_self() { platform().post(std::unique_ptr<MainLoopRunnable>(this)); }
};

// An adapter whose result object has onSuccess(Values...) and onError(code).
template <class Callback, class... Values>
class OutcomeAdapter : public ResultAdapter {
public:
    explicit OutcomeAdapter(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}

    void run() override {
        std::unique_ptr<Callback> callback = std::move(callback_);
        if (!callback) return;
        if (failed_)
            callback->onError(code_);
        else
            std::apply([&](const Values&... values) { callback->onSuccess(values...); }, values_);
    }

protected:
    // Each is called once, on the reporting thread, and posts the adapter.
    void succeed(Values... values) {
        values_ = std::tuple<Values...>(std::move(values)...);
        post_self();
    }
    void fail(int32_t code) {
        failed_ = true;
        code_ = code;
        post_self();
    }

private:
    std::unique_ptr<Callback> callback_;
    bool failed_ = false;
    int32_t code_ = 0;
    std::tuple<Values...> values_;
};

}  // namespace ZeltIM
