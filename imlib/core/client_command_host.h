// ClientCommandHost: what server commands need of the client they work for,
// over the client's state, the current link channel and the user's database.
#pragma once

#include "imlib/protocol/command_host.h"
#include "imlib/core/db_send_store.h"
#include "imlib/core/work_channel.h"

namespace ZeltCloud {

class ZCloudClient;

class ClientCommandHost final : public ICommandHost {
public:
    explicit ClientCommandHost(ZCloudClient& client);

    std::string user_id() const override;
    std::shared_ptr<PbEnvironment> pb_environment() const override;
    void set_delta_time(int64_t delta_ms) override;
    ICommandChannel& channel() override { return channel_; }
    // Null while no user's database is open.
    IMessageSendStore* send_store() override;
    // The store itself, open or not (for batching acknowledgements).
    DbSendStore& db_send_store() { return store_; }
    void on_message_confirmed(int64_t server_time_ms) override;
    ISyncHost* sync_host() override;
    IServerOpsHost* server_ops() override;

private:
    ZCloudClient& client_;
    WorkChannel channel_;  // the process's current link channel
    DbSendStore store_;
};

}  // namespace ZeltCloud
