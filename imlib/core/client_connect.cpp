// connect and disconnect: the entry points and the connection part's side of
// them, and check user: opening the signed-in user's database in its own
// folder.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/connect_callback.h"
#include "imlib/core/entry_guard.h"
#include "imlib/base/log.h"
#include "imlib/net/data_queue.h"
#include "imlib/net/work.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// Longest per-user directory, in bytes.
constexpr size_t kMaxUserDirectoryBytes = 511;

void report_connect(ConnectAckListener* listener, int32_t code) {
    listener->onConnectResult(code, std::string(), 0, 0, std::string());
}

bool is_directory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates every missing folder of `path`; each "/" ends a folder name (a
// backslash is an ordinary character in POSIX names).
bool create_directories(const std::string& path) {
    for (size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat info;
        if (::stat(part.c_str(), &info) == 0) continue;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return is_directory(path);
}

}  // namespace

void ZCloudClient::connect(const char* token, const ServerEntry* servers, int32_t server_count,
                           const char* user_id, ConnectAckListener* listener, const char* channel_text,
                           const ConnectOptions& options) {
    EntryGuard("connect")
        .listener(listener, report_connect)
        .check(token && *token)
        .check(user_id && strnlen(user_id, kMaxTargetIdBytes + 1) <= kMaxTargetIdBytes)
        .check(channel_text && *channel_text)
        .check(servers && server_count >= 1)
        .client()
        .run([&](ZCloudClient& client) {
            client.connection().connect(token, servers, server_count, user_id, listener, channel_text, options);
        });
}

// A connect in the order it happens: only one may be pending; the options
// are kept for the outcome, the user signs in (their database opens), the
// first sync is still to come, and a channel of its own starts talking to the
// servers. The outcome arrives later on the dispatch thread (on_connack,
// on_result).
void ClientConnection::connect(const std::string& token, const ServerEntry* servers, int32_t server_count,
                               const std::string& user, ConnectAckListener* listener,
                               const std::string& channel_text, const ConnectOptions& options) {
    if (!callback_.begin(listener, &client_)) {
        zc_log1(ZC_LOG_CODE("connect") "pending");
        report_connect(listener, kResultConnectPending);
        return;
    }
    keep_settings(token, options);
    sign_in(user);
    services_.session->expect_first_sync();
    // The channel this replaces is let go outside the lock.
    ChannelHandle replaced = exchange_channel(
        services_.channel->start(channel_config(token, servers, server_count, channel_text, options)));
}

void ClientConnection::keep_settings(const std::string& token, const ConnectOptions& options) {
    ConnectSettings settings;
    settings.token = token;
    settings.pull_accounts = options.pull_accounts != 0;
    settings.pull_settings = options.pull_settings != 0;
    settings.notify_option = options.notify_option != 0;
    settings.sync_option = options.sync_option;
    client_.state().set_connect_settings(std::move(settings));
    services_.database->keep_pull_accounts(options.pull_accounts != 0);
}

void ClientConnection::sign_in(const std::string& user) {
    const std::string previous = client_.state().session().user_id;
    {
        MutexLock lock(mutex_);
        status_.user_changed = user.empty() || previous.empty() || user != previous;
    }
    change_user(user);
    if (user.empty()) {
        services_.database->close();
        return;
    }
    const bool opened = services_.database->open(user);
    if (ConnectAckListener* waiting = callback_.pending_listener()) {
        waiting->onStorageReady(opened ? kResultOk : kResultDatabaseNotOpen);
        mark_storage_ready_reported();
    }
}

ChannelConfig ClientConnection::channel_config(const std::string& token, const ServerEntry* servers,
                                               int32_t server_count, const std::string& channel_text,
                                               const ConnectOptions& options) {
    ChannelConfig config;
    AppIdentity identity = client_.state().identity();
    config.will_topic = std::move(identity.app_name);
    config.client_id = std::move(identity.device_id);
    config.app_key = std::move(identity.app_key);
    config.token = token;
    config.addresses.reserve(static_cast<size_t>(server_count));
    for (int32_t i = 0; i < server_count; ++i) {
        AddressRecord address;
        address.host = servers[i].host;
        address.port = servers[i].port;
        address.reserved = servers[i].reserved;
        address.tls = servers[i].tls;
        config.addresses.push_back(std::move(address));
    }
    config.sdk_version = channel_text;
    config.channel_flag = options.channel_flag_a;
    config.clean_flag = options.channel_flag_b;
    config.extra_field = options.channel_extra;
    config.tls_ca_file = options.tls_ca_file;
    config.queue = &ZCloudClient::data_queue();
    config.status_callback = &callback_;
    return config;
}

void ZCloudClient::disconnect(int32_t reason) {
    EntryGuard("disconnect").client().run([&](ZCloudClient& client) { client.connection().disconnect(reason); });
}

void ClientConnection::disconnect(int32_t reason) {
    zc_log1(ZC_LOG_CODE("disconnect") "%d", reason);
    // A channel that is gone, or that was given up while still racing, can no
    // longer report the pending connect's outcome: the connect counts as
    // finished then, or every later connect would answer 30015.
    bool channel_closed = true;
    if (ChannelHandle channel = exchange_channel(nullptr)) {
        const bool sent = services_.channel->end(reason);
        channel_closed = sent || services_.channel->current() != channel;
    }
    callback_.abandon(channel_closed);
    set_connected(false);
    ClientState& state = client_.state();
    client_.sync().set_last_sync_time(0);
    state.set_accounts_loaded(false);
    client_.chatroom().queue().clear();
}

ChannelHandle ClientConnection::exchange_channel(ChannelHandle channel) {
    MutexLock lock(mutex_);
    channel_.swap(channel);
    return channel;
}

void ClientConnection::reset() {
    ChannelHandle released = exchange_channel(nullptr);
    MutexLock lock(mutex_);
    status_.connected = false;
    status_.server_time_at_accept = 0;
    status_.storage_ready_reported = false;
}

ClientConnection::Status ClientConnection::status() const {
    MutexLock lock(mutex_);
    return status_;
}

void ClientConnection::set_connected(bool connected) {
    MutexLock lock(mutex_);
    status_.connected = connected;
}

void ClientConnection::set_server_time_at_accept(int64_t time) {
    MutexLock lock(mutex_);
    status_.server_time_at_accept = time;
}

void ClientConnection::change_user(const std::string& user) {
    if (client_.state().exchange_user_id(user) == user) return;
    forget_storage_ready_report();
    services_.database->user_changed();
}

bool ClientConnection::mark_storage_ready_reported() {
    MutexLock lock(mutex_);
    const bool before = status_.storage_ready_reported;
    status_.storage_ready_reported = true;
    return before;
}

void ClientConnection::forget_storage_ready_report() {
    MutexLock lock(mutex_);
    status_.storage_ready_reported = false;
}

bool ZCloudClient::check_user(const std::string& user_id) {
    if (state_.session().user_id != user_id) change_user(user_id);

    // The user id becomes a folder name; one that would leave the app key's
    // folder (or name none) never reaches the file system.
    if (!ImDatabase::valid_user_id(user_id)) {
        zc_log1(ZC_LOG_REASON("check_userid") "invalid userid:%s", user_id.c_str());
        return false;
    }
    const AppIdentity identity = state_.identity();
    const std::string& app_key = identity.app_key;
    const std::string directory = identity.data_root + app_key + "/" + user_id + "/";
    // A longer path would be cut short and name another folder.
    if (directory.size() > kMaxUserDirectoryBytes) {
        zc_log1(ZC_LOG_REASON("check_userid") "failed to create:%s", directory.c_str());
        return false;
    }
    zc_log2(ZC_LOG_REASON("check_userid") "db_path:%s", directory.c_str());
    if (!is_directory(directory) && !create_directories(directory)) {
        zc_log1(ZC_LOG_REASON("check_userid") "failed to create:%s", directory.c_str());
        return false;
    }
    return ImDatabase::instance().open(directory, app_key, user_id, 0);
}

}  // namespace ZeltCloud
