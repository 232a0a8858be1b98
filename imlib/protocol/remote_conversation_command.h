// CGetRemoteConversationCommand ("qryRelationR"): pulls the user's
// conversation list from the server. Each listed conversation's latest
// message is decoded and stored like a history message and the conversation
// is made to exist locally; then the listener hears done(0).
#pragma once

#include <cstdint>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

class CGetRemoteConversationCommand final : public CCommand {
public:
    // The request carries 0, number, time and count, in this order.
    CGetRemoteConversationCommand(uint32_t number, int64_t time, int32_t count, UserSettingListener* listener);
    bool send() override;

private:
    void on_success() override;
    void finish() override;

    uint32_t number_;
    int64_t time_;
    int32_t count_;
    UserSettingListener* listener_;
};

}  // namespace ZeltCloud
