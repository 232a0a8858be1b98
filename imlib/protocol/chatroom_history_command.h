// CChatroomHistoryCommand: asks the server for the stored history of one
// chatroom ("qryCHMsg") and hands the messages, as chatroom messages of that
// room, to a HistoryMessageListener. Every started command ends in exactly one
// listener call: messages(...) for a decoded answer, error(code) otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

class CChatroomHistoryCommand final : public CCommand {
public:
    static constexpr const char* kTopic = "qryCHMsg";

    // `listener` is not owned.
    CChatroomHistoryCommand(std::string chatroom_id, int64_t time, int32_t count, int32_t order,
                            HistoryMessageListener* listener);

private:
    bool send() override;
    void on_success() override;
    void finish() override;

    std::string chatroom_id_;
    int64_t time_;
    int32_t count_;
    int32_t order_;
    HistoryMessageListener* listener_;
    bool delivered_ = false;
};

}  // namespace ZeltCloud
