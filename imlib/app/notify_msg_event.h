// NotifyMsgEvent: one message-module event carried to the loop thread, where
// the module hands it to its script-side listeners.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/app/main_loop.h"
#include "imlib/app/message.h"

namespace ZeltIM {

class NotifyMsgEvent final : public MainLoopRunnable {
public:
    enum Kind : int32_t {
        kReserved = 0,
        kSent = 1,
        kSendFailed = 2,
        kReceived = 3,
        kUserStatus = 4,
        kLogLine = 5,
    };

    NotifyMsgEvent(Kind kind, Message message, int32_t count)
        : kind(kind), message(std::move(message)), count(count) {}
    NotifyMsgEvent(Kind kind, std::string text1, std::string text2, int32_t count)
        : kind(kind), count(count), text1(std::move(text1)), text2(std::move(text2)) {}

    // Hands the event to the message module's listeners.
    void run() override;

    Kind kind;
    Message message;
    int32_t count = 0;  // send code, messages left, or log flag
    std::string text1;
    std::string text2;
    std::string text3;
    uint8_t byte1 = 0;  // received: offline flag
    uint8_t byte2 = 0;  // received: the batch's flag
    uint8_t byte3 = 0;
};

}  // namespace ZeltIM
