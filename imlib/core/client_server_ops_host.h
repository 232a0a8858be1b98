// ClientServerOpsHost: the client's side of the chatroom, account and setting
// commands: the chatroom queue's reaction to joins and quits, the notify
// option and the account-list flag.
#pragma once

#include "imlib/protocol/server_ops_host.h"

namespace ZeltCloud {

class ZCloudClient;

class ClientServerOpsHost final : public IServerOpsHost {
public:
    explicit ClientServerOpsHost(ZCloudClient& client) : client_(client) {}

    void chatroom_joined(const std::string& chatroom_id, int32_t count) override;
    void chatroom_left(const std::string& chatroom_id, bool accepted) override;
    bool keeps_chatroom_data() override;
    void accounts_loaded() override;

private:
    ZCloudClient& client_;
};

}  // namespace ZeltCloud
