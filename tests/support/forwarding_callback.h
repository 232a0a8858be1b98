// A command to hand to the channel, which takes it over, while the test keeps
// the recorder it forwards to (the recorder must outlive it). `freed` counts
// the forwarders the channel has freed.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "imlib/base/listeners.h"

namespace ZeltCloud {

class ForwardingCallback final : public ICallback {
public:
    ForwardingCallback(ICallback& target, std::atomic<int>* freed) : target_(target), freed_(freed) {}
    ~ForwardingCallback() override {
        if (freed_) freed_->fetch_add(1);
    }
    void setData(const uint8_t* data, size_t length) override { target_.setData(data, length); }
    void result(int32_t code, const std::string& text, int32_t value1, int32_t value2,
                const std::string& text2) override {
        target_.result(code, text, value1, value2, text2);
    }
    void setExtra(const std::string& text, int64_t value) override { target_.setExtra(text, value); }

private:
    ICallback& target_;
    std::atomic<int>* freed_;
};

inline std::unique_ptr<ICallback> forward_to(ICallback& target, std::atomic<int>* freed = nullptr) {
    return std::make_unique<ForwardingCallback>(target, freed);
}

}  // namespace ZeltCloud
