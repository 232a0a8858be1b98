/*
 * Forwards each callback of the waiter to the command it owns. It records when the waiter was
 * created, in seconds of the process clock.
 */
#include "imlib/net/send_waiting.h"

#include <utility>

#include "clock/clock.h"

namespace ZeltCloud {

CZwtpSendWaitting::CZwtpSendWaitting(std::unique_ptr<ICallback> command, std::string topic)
    : created_s_(clock().now_s()), command_(std::move(command)), topic_(std::move(topic)) {}

void CZwtpSendWaitting::setData(const uint8_t* data, size_t length) {
    // A null command makes every forward a no-op.
    if (command_) command_->setData(data, length);
}

void CZwtpSendWaitting::result(int32_t code, const std::string& text, int32_t value1, int32_t value2,
                               const std::string& text2) {
    if (command_) command_->result(code, text, value1, value2, text2);
}

void CZwtpSendWaitting::setExtra(const std::string& text, int64_t value) {
    if (command_) command_->setExtra(text, value);
}

}  // namespace ZeltCloud
