// ClientConnection: the client's link to the server. It starts a connect
// (the channel it creates is held here until the next connect or a
// disconnect replaces it), reads the connect acknowledgement, applies a
// connection outcome (the follow-up pulls and the first sync on success,
// closing the channel on a local failure) and handles link trouble that is
// reported later.
//
// The channel, the user's database and the work that follows an accepted
// connection are reached through the services it is given
// (connect_services.h), and outcomes through its connect callback, so that
// the flow's decisions can be driven without a socket.
//
// Threads: connect and disconnect run on the script thread; the
// acknowledgement, outcomes and link trouble on the dispatch thread; any
// thread reads whether the client is connected. The state below is kept
// under one lock that is held only to read or write it, never across a call
// into the channel, storage, another part or a listener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imlib/base/listeners.h"
#include "imlib/base/thread_annotations.h"
#include "imlib/core/connect_options.h"
#include "imlib/core/connect_services.h"

namespace ZeltCloud {

class ConnectCallback;
class ZCloudClient;
struct ChannelConfig;
struct ConnAckEvent;

class ClientConnection {
public:
    ClientConnection(ZCloudClient& client, const ConnectServices& services, ConnectCallback& callback)
        : client_(client), services_(services), callback_(callback) {}
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // The connect entry point after its argument checks: keeps the connect
    // options, makes `user_id` the signed-in user and opens its database
    // (reporting onStorageReady to a waiting listener), then creates the
    // channel. A connect while another one is pending answers 30015 at once.
    void connect(const std::string& token, const ServerEntry* servers, int32_t server_count,
                 const std::string& user_id, ConnectAckListener* listener, const std::string& channel_text,
                 const ConnectOptions& options) EXCLUDES(mutex_);
    // Closes the channel (sending DISCONNECT with `reason` when a session is
    // up) and forgets the connection.
    void disconnect(int32_t reason) EXCLUDES(mutex_);

    // The connect acknowledgement (dispatch thread): the refusal table, or
    // the user id, server time and texts of an accepted connect, reported to
    // the connect callback.
    void on_connack(const ConnAckEvent& event) EXCLUDES(mutex_);
    // Connection outcome of the connect callback: connected = ok; on success
    // the follow-up work starts, on a local failure the channel is closed.
    void on_result(bool ok, bool failed) EXCLUDES(mutex_);
    // An outcome nobody waits for: the exception listener hears it and the
    // client counts as disconnected.
    void on_exception(int32_t code, int32_t subcode, const std::string& text) EXCLUDES(mutex_);

    // Forgets the connection (client reset); the channel itself keeps running
    // until its session ends or the next connect replaces it.
    void reset() EXCLUDES(mutex_);

    // Makes `user` the signed-in user; when it differs from the previous one
    // the storage-ready report and the client sequence generator start
    // afresh.
    void change_user(const std::string& user) EXCLUDES(mutex_);

    // What the connection part knows, read together under its lock.
    struct Status {
        // Accepted by the server, database open.
        bool connected = false;
        // Server time (ms) from the connect acknowledgement.
        int64_t server_time_at_accept = 0;
        // The last connect named another (or an unknown) user.
        bool user_changed = false;
        // onStorageReady was reported for this connect.
        bool storage_ready_reported = false;
    };
    Status status() const EXCLUDES(mutex_);
    bool connected() const EXCLUDES(mutex_) { return status().connected; }

    void set_connected(bool connected) EXCLUDES(mutex_);
    void set_server_time_at_accept(int64_t time) EXCLUDES(mutex_);
    // Marks onStorageReady as reported for this connect; answers whether it
    // had been reported already.
    bool mark_storage_ready_reported() EXCLUDES(mutex_);
    // The next connect reports onStorageReady again.
    void forget_storage_ready_report() EXCLUDES(mutex_);

private:
    // The steps of connect.
    void keep_settings(const std::string& token, const ConnectOptions& options);
    // Makes `user` the signed-in user and opens their database, reporting
    // onStorageReady to a waiting listener.
    void sign_in(const std::string& user) EXCLUDES(mutex_);
    ChannelConfig channel_config(const std::string& token, const ServerEntry* servers, int32_t server_count,
                                 const std::string& channel_text, const ConnectOptions& options);
    // The follow-up work of an accepted connection: the account list, the
    // first sync and the user's settings, as the connect asked.
    void start_session_work() EXCLUDES(mutex_);

    // Replaces the held channel and answers the previous one, which the
    // caller lets go after the lock is released.
    ChannelHandle exchange_channel(ChannelHandle channel) EXCLUDES(mutex_);

    ZCloudClient& client_;
    const ConnectServices services_;
    ConnectCallback& callback_;
    mutable Mutex mutex_;
    // The channel of the last connect (its session may have ended since);
    // null when not connecting.
    ChannelHandle channel_ GUARDED_BY(mutex_);
    Status status_ GUARDED_BY(mutex_);
};

}  // namespace ZeltCloud
