/*
 * Answers what server commands ask of the client by reading the client's state, sync and
 * server-ops parts and the shared database at each call, so the user id, time delta and store
 * always follow the current session.
 */
#include "imlib/core/client_command_host.h"

#include "imlib/core/client.h"
#include "imlib/core/client_server_ops_host.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/sync_mark.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

ClientCommandHost::ClientCommandHost(ZCloudClient& client) : client_(client), store_(ImDatabase::instance()) {}

std::string ClientCommandHost::user_id() const { return client_.state().session().user_id; }

std::shared_ptr<PbEnvironment> ClientCommandHost::pb_environment() const {
    return client_.state().pb_environment();
}

void ClientCommandHost::set_delta_time(int64_t delta_ms) { client_.state().set_delta_time(delta_ms); }

IMessageSendStore* ClientCommandHost::send_store() {
    // The store member is bound to the database at construction; it is handed out only while that
    // database has a user's file open.
    return ImDatabase::instance().is_open() ? &store_ : nullptr;
}

void ClientCommandHost::on_message_confirmed(int64_t server_time_ms) {
    // Before the first sync has finished the inbox sync sets the marks itself.
    if (!client_.sync().status().first_sync_done) return;
    // Reached only after the first sync, so each confirmed message moves the current user's sync
    // mark to the server time.
    update_sync_mark(ImDatabase::instance(), client_.state().session().user_id, server_time_ms, false);
}

ISyncHost* ClientCommandHost::sync_host() { return &client_.sync_host(); }

IServerOpsHost* ClientCommandHost::server_ops() { return &client_.server_ops_host(); }

}  // namespace ZeltCloud
