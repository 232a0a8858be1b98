// The connect flow's outside world as the client wires it: the process's
// current link channel, the signed-in user's database and the client's sync
// and server operations, each call passed on unchanged.
#pragma once

#include "imlib/core/connect_services.h"

namespace ZeltCloud {

class ZCloudClient;

class ClientConnectServices final : public IConnectChannel, public IUserDatabase, public ISessionWork {
public:
    explicit ClientConnectServices(ZCloudClient& client) : client_(client) {}
    ClientConnectServices(const ClientConnectServices&) = delete;
    ClientConnectServices& operator=(const ClientConnectServices&) = delete;

    ConnectServices services() { return ConnectServices{this, this, this}; }

    ChannelHandle start(const ChannelConfig& config) override;
    bool end(int32_t reason) override;
    ChannelHandle current() override;

    bool open(const std::string& user) override;
    void close() override;
    void user_changed() override;
    void keep_pull_accounts(bool pull) override;
    bool settings_version(int64_t* version) override;

    void expect_first_sync() override;
    void pull_accounts() override;
    void start_first_sync(bool user_changed) override;
    void pull_settings(int64_t version) override;

private:
    ZCloudClient& client_;
};

}  // namespace ZeltCloud
