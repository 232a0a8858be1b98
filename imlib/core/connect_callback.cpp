/*
 * One process-wide object carries a connect attempt from begin to its result. begin records the
 * waiting listener and client, setData and setExtra collect the user id and server accept time as
 * the acknowledgement arrives, and result turns them into the final code. A success becomes a
 * failure when no user id came or the client refuses the user. Listener and user id are taken and
 * cleared under the lock before the callback runs; without a listener the connection part hears
 * the code as an exception.
 */
#include "imlib/core/connect_callback.h"

#include "imlib/core/client.h"
#include "imlib/core/client_connection.h"

namespace ZeltCloud {

ConnectCallback& ConnectCallback::instance() {
    // Never freed: the dispatch thread and channel workers may still use it
    // while the process ends.
    static ConnectCallback* callback = new ConnectCallback();
    return *callback;
}

bool ConnectCallback::begin(ConnectAckListener* listener, ZCloudClient* client) {
    MutexLock lock(mutex_);
    // A new connect with a listener is refused while an earlier one has not finished; begin with a
    // null listener only clears the waiting listener.
    if (!finished_ && listener) return false;
    listener_ = listener;
    if (listener) {
        finished_ = false;
        client_ = client;
    }
    return true;
}

void ConnectCallback::abandon(bool channel_closed) {
    MutexLock lock(mutex_);
    listener_ = nullptr;
    if (channel_closed) finished_ = true;
}

ConnectAckListener* ConnectCallback::pending_listener() const {
    MutexLock lock(mutex_);
    return listener_;
}

ZCloudClient* ConnectCallback::client() const {
    MutexLock lock(mutex_);
    return client_;
}

bool ConnectCallback::finished() const {
    MutexLock lock(mutex_);
    return finished_;
}

std::string ConnectCallback::reported_user_id() const {
    MutexLock lock(mutex_);
    return user_id_;
}

ZCloudClient* ConnectCallback::target_client() const {
    if (ZCloudClient* pending = client()) return pending;
    return ZCloudClient::current();
}

void ConnectCallback::setData(const uint8_t* data, size_t length) {
    if (!data || length == 0) return;
    MutexLock lock(mutex_);
    user_id_.assign(reinterpret_cast<const char*>(data), length);
}

void ConnectCallback::setExtra(const std::string&, int64_t value) {
    if (ZCloudClient* client = target_client()) client->connection().set_server_time_at_accept(value);
}

void ConnectCallback::result(int32_t code, const std::string&, int32_t value1, int32_t value2,
                             const std::string& text2) {
    ZCloudClient* client = target_client();
    const std::string user = reported_user_id();
    bool failed = false;
    int32_t storage_code = kResultOk;
    if (code == kResultOk) {
        if (user.empty()) {
            code = kResultUsernamePasswordError;
            failed = true;
        } else if (!client || !client->check_user(user)) {
            // The same code is then reported both to the connect callback and as the storage-ready
            // status.
            code = storage_code = kResultDatabaseNotOpen;
            failed = true;
        }
    }
    const bool ok = code == kResultOk;

    if (ConnectAckListener* waiting = pending_listener()) {
        // onStorageReady is called only while a listener waits and only when the connection part's
        // mark answers false.
        if (client && !client->connection().mark_storage_ready_reported()) waiting->onStorageReady(storage_code);
    }
    if (client) client->connection().on_result(ok, failed);

    // The listener is called after the lock is released, so that it may start
    // another connect from inside its callback.
    ConnectAckListener* listener = nullptr;
    std::string reported;
    {
        MutexLock lock(mutex_);
        finished_ = true;
        listener = listener_;
        listener_ = nullptr;
        reported.swap(user_id_);
    }
    if (listener) {
        listener->onConnectResult(code, reported, value1, value2, text2);
    } else if (client) {
        client->connection().on_exception(code, value1, text2);
    }
}

}  // namespace ZeltCloud
