/*
 * Connects the connect flow's channel, database and session interfaces to the link work object,
 * the shared database and the client's sync and server-ops parts; ClientConnection reaches all
 * three through services(), so its decisions never touch these directly.
 */
#include "imlib/core/client_connect_services.h"

#include "imlib/core/client.h"
#include "imlib/core/client_server_ops.h"
#include "imlib/core/client_sync.h"
#include "imlib/net/work.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {
ImDatabase& db() { return ImDatabase::instance(); }
}  // namespace

ChannelHandle ClientConnectServices::start(const ChannelConfig& config) { return CWork::create(config); }

// True means the channel was ended; disconnect counts the connect as finished then.
bool ClientConnectServices::end(int32_t reason) { return CWork::destroy(reason); }

ChannelHandle ClientConnectServices::current() { return CWork::current(); }

// Goes through check_user: switches the user if needed, rejects invalid ids or overlong folders,
// creates the folder, then opens the database.
bool ClientConnectServices::open(const std::string& user) { return client_.check_user(user); }

void ClientConnectServices::close() { ZCloudClient::close_database(); }

void ClientConnectServices::user_changed() { db().messages().reset_cuid(); }

void ClientConnectServices::keep_pull_accounts(bool pull) { db().conversations().set_pull_accounts(pull); }

bool ClientConnectServices::settings_version(int64_t* version) { return db().settings().settings_version(version); }

// Cleared here so confirmed messages leave sync marks to the inbox sync until the connect's first
// sync finishes.
void ClientConnectServices::expect_first_sync() { client_.sync().set_first_sync_done(false); }

void ClientConnectServices::pull_accounts() { client_.server_ops().start_account_pull(); }

void ClientConnectServices::start_first_sync(bool user_changed) {
    client_.sync().start(SyncStart::on_connect(user_changed));
}

void ClientConnectServices::pull_settings(int64_t version) { client_.server_ops().start_setting_pull(version); }

}  // namespace ZeltCloud
