// The outside world as the connect flow sees it: the link channel, the
// signed-in user's database and the work an accepted connection starts in the
// other parts of the client. The client wires forwarding ones
// (client_connect_services.h); tests put recording fakes in their place and
// drive the flow's decisions without a socket or a database file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ZeltCloud {

struct ChannelConfig;

// A started channel as the connection part holds it: kept alive until the
// next connect or a disconnect replaces it and compared with the current
// channel, never looked into.
using ChannelHandle = std::shared_ptr<const void>;

class IConnectChannel {
public:
    virtual ~IConnectChannel() = default;
    // Starts the channel of a connect; null when it could not start.
    virtual ChannelHandle start(const ChannelConfig& config) = 0;
    // Ends the current channel's session with `reason` (DISCONNECT when a
    // session is up; a channel still racing is given up). False when there
    // was no session.
    virtual bool end(int32_t reason) = 0;
    // The current channel; null when there is none.
    virtual ChannelHandle current() = 0;
};

class IUserDatabase {
public:
    virtual ~IUserDatabase() = default;
    // Opens the database of the signed-in `user`; false when it cannot be
    // opened.
    virtual bool open(const std::string& user) = 0;
    virtual void close() = 0;
    // Another user signed in: the client sequence generator starts afresh.
    virtual void user_changed() = 0;
    // Whether the conversations of accounts follow the pulled account list.
    virtual void keep_pull_accounts(bool pull) = 0;
    // The stored settings version; false when it cannot be read.
    virtual bool settings_version(int64_t* version) = 0;
};

// What a connect asks of the other parts of the client.
class ISessionWork {
public:
    virtual ~ISessionWork() = default;
    // A connect began: its first sync is still to come.
    virtual void expect_first_sync() = 0;
    // The follow-up of an accepted connection.
    virtual void pull_accounts() = 0;
    virtual void start_first_sync(bool user_changed) = 0;
    virtual void pull_settings(int64_t version) = 0;
};

struct ConnectServices {
    IConnectChannel* channel;
    IUserDatabase* database;
    ISessionWork* session;
};

}  // namespace ZeltCloud
