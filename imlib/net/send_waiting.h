// CZwtpSendWaitting: the waiter kept for a PUBLISH (qos > 0) or QUERY until its
// acknowledgement arrives or it expires. It forwards every callback operation to
// the command that sent the packet and does nothing when it has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imlib/base/listeners.h"

namespace ZeltCloud {

class CZwtpSendWaitting final : public ICallback {
public:
    // `command` is not owned; the creation time is read from the process clock.
    CZwtpSendWaitting(ICallback* command, std::string topic);

    void setData(const uint8_t* data, size_t length) override;
    void result(int32_t code, const std::string& text, int32_t value1, int32_t value2,
                const std::string& text2) override;
    void setExtra(const std::string& text, int64_t value) override;

    int64_t created_s() const { return created_s_; }
    const std::string& topic() const { return topic_; }
    ICallback* command() const { return command_; }

private:
    int64_t created_s_;
    ICallback* command_;
    std::string topic_;
};

}  // namespace ZeltCloud
