// CChatMessageCommand: pulls the newest messages of one chatroom ("chrmPull")
// for the client's chatroom queue, stores them, delivers the new ones one by
// one, records the chatroom's pull time and tells the queue the pull is over.
// It has no listener.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

class CChatMessageCommand final : public CCommand {
public:
    static constexpr const char* kTopic = "chrmPull";

    // sync_time: the time the pull starts from (0: take everything the
    // server sends); count: how many messages to ask for; pull: the number
    // the chatroom queue gave this pull.
    CChatMessageCommand(std::string chatroom_id, int64_t sync_time, int32_t count, uint64_t pull = 0);

private:
    bool send() override;
    void on_success() override;
    void finish() override;

    std::string chatroom_id_;
    int64_t sync_time_;
    int32_t count_;
    uint64_t pull_;
    bool completed_ = false;  // the answer was used and the queue told
};

}  // namespace ZeltCloud
