// IServerOpsHost: what the chatroom, account and setting commands need of the
// client core beyond storage: the chatroom queue's reaction to a join or a
// quit, whether the client keeps chatroom key-value status, and the
// account-list flag. The client core implements it; tests plug in fakes.
#pragma once

#include <cstdint>
#include <string>

namespace ZeltCloud {

class IServerOpsHost {
public:
    virtual ~IServerOpsHost() = default;
    // The server accepted a join: set up the chatroom's pull state and start
    // its first pull of `count` messages (none when count is negative and no
    // pull time is known), and its status pull when chatroom data is kept.
    virtual void chatroom_joined(const std::string& chatroom_id, int32_t count) = 0;
    // The server answered a quit (`accepted`: status 0); the chatroom's
    // pull state is reset when it was accepted.
    virtual void chatroom_left(const std::string& chatroom_id, bool accepted) = 0;
    // The client keeps chatroom key-value status (connect's notify option).
    virtual bool keeps_chatroom_data() = 0;
    // The account list was pulled and stored.
    virtual void accounts_loaded() = 0;
};

}  // namespace ZeltCloud
