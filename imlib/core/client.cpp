/*
 * Holds the process's single client object, the lock-guarded pointer to the initialised client,
 * and the clearing done on reset and at destruction. The constructor builds every part with a
 * reference back to the client, and the destructor and reset tear them down in a fixed order. A
 * partial reset only asks the threads to stop; a full reset also restores the default link key,
 * closes the database and waits for both threads.
 */
#include "imlib/core/client.h"

#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/core/client_server_ops.h"
#include "imlib/core/client_server_ops_host.h"
#include "imlib/core/client_storage_ops.h"
#include "imlib/core/client_command_host.h"
#include "imlib/core/client_connect_services.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/connect_callback.h"
#include "imlib/core/client_dispatch.h"
#include "imlib/core/client_notify.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/client_sync_host.h"
#include "imlib/base/log.h"
#include "imlib/base/md5.h"
#include "imlib/base/thread_annotations.h"
#include "imlib/net/data_queue.h"
#include "imlib/net/link_cipher.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {
// The current client: null until init succeeds.
Mutex g_client_mutex;
// Written only by set_current and read only by current(), both under g_client_mutex.
ZCloudClient* g_current GUARDED_BY(g_client_mutex) = nullptr;
}  // namespace

void ZCloudClient::set_current(ZCloudClient* client) {
    MutexLock lock(g_client_mutex);
    g_current = client;
}

// Members are built in declaration order, and connect_services_ is declared before connection_, so
// its services() already exist when the connection is built.
ZCloudClient::ZCloudClient()
    : connect_services_(std::make_unique<ClientConnectServices>(*this)),
      connection_(
          std::make_unique<ClientConnection>(*this, connect_services_->services(), ConnectCallback::instance())),
      dispatch_(std::make_unique<ClientDispatch>(*this)),
      command_host_(std::make_unique<ClientCommandHost>(*this)),
      sync_host_(std::make_unique<ClientSyncHost>(*this)),
      sync_(std::make_unique<ClientSync>(*this)),
      notify_(std::make_unique<ClientNotify>(*this)),
      chatroom_(std::make_unique<ClientChatroom>(*this)),
      server_ops_(std::make_unique<ClientServerOps>(*this)),
      storage_ops_(std::make_unique<ClientStorageOps>(*this)),
      server_ops_host_(std::make_unique<ClientServerOpsHost>(*this)) {}

// The current pointer is cleared first, so current() stops answering this object before its state
// is torn down; the threads are then joined here, because reset(false) only asks them to stop.
ZCloudClient::~ZCloudClient() {
    set_current(nullptr);
    reset(false);
    threads_.join();
}

ZCloudClient& ZCloudClient::instance() {
    // The digest library sets itself up (and registers its own clean-up at
    // exit) before the client exists, so that at process exit it is torn down
    // only after the client's threads, which digest outgoing frames, ended.
    static const bool digest_ready = !md5_hex("", 0).empty();
    (void)digest_ready;
    // Destroyed at process exit, when its destructor runs the partial reset and joins the threads.
    static ZCloudClient client;
    return client;
}

DataQueue& ZCloudClient::data_queue() {
    // Never freed: a channel worker may still push into it while the
    // process ends.
    static DataQueue* queue = new DataQueue();
    return *queue;
}

ClientCommandHost& ZCloudClient::command_host() { return *command_host_; }

ClientServerOpsHost& ZCloudClient::server_ops_host() { return *server_ops_host_; }

// The lock only orders this read against set_current; it does not keep the object alive once it
// has returned.
ZCloudClient* ZCloudClient::current() {
    MutexLock lock(g_client_mutex);
    return g_current;
}

bool ZCloudClient::message_type_flags(const std::string& object_name, int32_t* flags) const {
    return state_.message_type_flags(object_name, flags);
}

bool ZCloudClient::command_type_index(const std::string& object_name, int32_t* index) const {
    return state_.command_type_index(object_name, index);
}

void ZCloudClient::change_user(const std::string& user_id) { connection_->change_user(user_id); }

void ZCloudClient::close_database() { ImDatabase::instance().close(); }

// The connection is reset and the threads are asked to stop before chatroom, notify and sync state
// is cleared. After any reset every listener slot is empty, so listeners must be registered again.
void ZCloudClient::reset(bool full) {
    connection_->reset();
    threads_.request_stop();

    chatroom_->queue().clear();
    notify_->reset();
    sync_->reset();
    state_.message_listener.set(nullptr);
    state_.filter_listener.set(nullptr);
    state_.user_status_listener.set(nullptr);
    state_.exception_listener.set(nullptr);
    state_.collection_listener.set(nullptr);
    state_.forget_session();

    // A partial reset stops here and leaves the database open.
    if (!full) return;
    // Only when the exchange answers true is the default link key selected again and the change
    // logged with 0.
    if (state_.exchange_environment(false)) {
        zc_log1(ZC_LOG_CODE("environment") "%d", 0);
        select_link_key(false);
    }
    // The database is closed before the join below, so a thread busy in the database engine is
    // interrupted rather than holding up the join.
    close_database();
    threads_.join();
}

}  // namespace ZeltCloud
