// The plain state of the client object: the app's identity, what the last
// connect asked for, the signed-in user, the clock offset, the schema
// registry and the type registries, and the listener slots.
//
// Locks: every value below is kept under one lock, held only to copy a value
// in or out or to look a name up, never across a call into another part, the
// channel, storage or a listener; so a listener may call back into the client
// from anywhere without meeting a lock it already holds. Even the identity
// that init sets needs it: init with another app key replaces it while a
// channel of the previous client may still be reporting (and reading it) on
// its own thread, and set_deviceid may come at any time; the schema registry
// is dropped by a reset while commands may still ask for it. What is read
// together is kept and handed out together, as one copy taken under the lock
// (AppIdentity, ConnectSettings, UserSession, LinkSettings); each writer is
// one event that changes its own part of it.
// The listener slots keep locks of their own (listener_slot.h): a call
// through one slot holds that slot's call lock, and must not block the state
// or another slot.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imlib/base/listeners.h"
#include "imlib/base/thread_annotations.h"
#include "imlib/core/connect_options.h"
#include "imlib/core/listener_slot.h"

namespace ZeltCloud {

class PbEnvironment;

// Set by init; the device id also by set_deviceid.
struct AppIdentity {
    std::string app_key;
    std::string app_name;
    std::string device_id;
    std::string data_root;  // always ends in a path separator
};

// What the last connect asked for.
struct ConnectSettings {
    std::string token;
    bool pull_accounts = false;  // ConnectOptions second byte
    bool pull_settings = false;  // ConnectOptions third byte
    bool notify_option = false;  // ConnectOptions fifth byte
    int32_t sync_option = 0;     // ConnectOptions int field
};

// The signed-in user's session, forgotten together by a client reset.
struct UserSession {
    std::string user_id;        // empty before connect
    int64_t delta_time_ms = 0;  // local minus server clock
    // The public account list has been pulled since the last connect.
    bool accounts_loaded = false;
};

// What the script thread set for the link layer.
struct LinkSettings {
    bool environment = false;  // the second link key is selected
    DeviceInfo device_info;    // the device texts
};

class ClientState {
public:
    ClientState() = default;
    ClientState(const ClientState&) = delete;
    ClientState& operator=(const ClientState&) = delete;

    AppIdentity identity() const EXCLUDES(mutex_);
    void set_identity(AppIdentity identity) EXCLUDES(mutex_);
    void set_device_id(std::string device_id) EXCLUDES(mutex_);

    ConnectSettings connect_settings() const EXCLUDES(mutex_);
    void set_connect_settings(ConnectSettings settings) EXCLUDES(mutex_);

    UserSession session() const EXCLUDES(mutex_);
    // Makes `user_id` the signed-in user and answers the previous one.
    std::string exchange_user_id(std::string user_id) EXCLUDES(mutex_);
    // A server answer gave the clock offset.
    void set_delta_time(int64_t delta_ms) EXCLUDES(mutex_);
    // The account list was pulled (true) or is to be pulled again (false).
    void set_accounts_loaded(bool loaded) EXCLUDES(mutex_);

    LinkSettings link_settings() const EXCLUDES(mutex_);
    // Selects the second link key (true) or the default one; answers the
    // previous selection.
    bool exchange_environment(bool second_key) EXCLUDES(mutex_);
    void set_device_info(DeviceInfo info) EXCLUDES(mutex_);

    // Schema registry of the message codec; shared with running commands so
    // that a reset cannot free it under them.
    std::shared_ptr<PbEnvironment> pb_environment() const EXCLUDES(mutex_);
    void set_pb_environment(std::shared_ptr<PbEnvironment> environment) EXCLUDES(mutex_);

    // Message types: object name -> flags (bit 0 stored, bit 1 counts unread).
    void register_message_type(const std::string& object_name, int32_t flags) EXCLUDES(mutex_);
    // Registered flags of a message type; false when it is not registered.
    bool message_type_flags(const std::string& object_name, int32_t* flags) const EXCLUDES(mutex_);
    // Command types: each name gets its position in the list.
    void register_command_types(const std::vector<std::string>& object_names) EXCLUDES(mutex_);
    // Position of a registered command type; false when it is not one.
    bool command_type_index(const std::string& object_name, int32_t* index) const EXCLUDES(mutex_);

    // What a client reset forgets: the user session and the schema registry
    // (the type registries, the identity and the link settings stay).
    void forget_session() EXCLUDES(mutex_);

    ListenerSlot<MessageListener> message_listener;
    ListenerSlot<FilterListener> filter_listener;
    ListenerSlot<UserStatusListener> user_status_listener;
    ListenerSlot<ExceptionListener> exception_listener;
    ListenerSlot<ConnectionCollectionListener> collection_listener;

private:
    mutable Mutex mutex_;
    AppIdentity identity_ GUARDED_BY(mutex_);
    ConnectSettings connect_settings_ GUARDED_BY(mutex_);
    UserSession session_ GUARDED_BY(mutex_);
    LinkSettings link_settings_ GUARDED_BY(mutex_);
    std::shared_ptr<PbEnvironment> pb_environment_ GUARDED_BY(mutex_);
    std::map<std::string, int32_t> message_types_ GUARDED_BY(mutex_);
    std::map<std::string, int32_t> command_types_ GUARDED_BY(mutex_);
};

}  // namespace ZeltCloud
