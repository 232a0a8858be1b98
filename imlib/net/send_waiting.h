// CZwtpSendWaitting: the waiter kept for a PUBLISH (qos > 0) or QUERY until its
// acknowledgement arrives or it expires. It owns the command that sent the
// packet, forwards every callback operation to it and does nothing when it
// has none; the command ends with its waiter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imlib/base/listeners.h"

namespace ZeltCloud {

class CZwtpSendWaitting final : public ICallback {
public:
    // The creation time is read from the process clock.
    CZwtpSendWaitting(std::unique_ptr<ICallback> command, std::string topic);

    void setData(const uint8_t* data, size_t length) override;
    void result(int32_t code, const std::string& text, int32_t value1, int32_t value2,
                const std::string& text2) override;
    void setExtra(const std::string& text, int64_t value) override;

    int64_t created_s() const { return created_s_; }
    const std::string& topic() const { return topic_; }
    ICallback* command() const { return command_.get(); }

private:
    int64_t created_s_;
    std::unique_ptr<ICallback> command_;
    std::string topic_;
};

}  // namespace ZeltCloud
