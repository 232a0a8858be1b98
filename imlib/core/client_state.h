// The state items of the client object. Each item has a lock of its own
// (Locked / ListenerSlot); no operation holds two of them at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "imlib/core/connect_options.h"
#include "imlib/core/listener_slot.h"
#include "imlib/base/listeners.h"
#include "imlib/core/locked.h"
#include "imlib/base/types.h"

namespace ZeltCloud {

class PbEnvironment;

struct ClientState {
    Locked<int64_t> delta_time;          // local minus server clock, ms
    Locked<bool> accounts_loaded;

    // Identity and connect parameters.
    Locked<std::string> user_id;         // signed-in user; empty before connect
    Locked<std::string> token;
    Locked<std::string> app_key;
    Locked<std::string> app_name;
    Locked<std::string> device_id;
    Locked<std::string> data_root;       // always ends in a path separator
    Locked<bool> pull_accounts;          // ConnectOptions second byte
    Locked<bool> pull_settings;          // ConnectOptions third byte
    Locked<bool> notify_option;          // ConnectOptions fifth byte
    Locked<int32_t> sync_option;         // ConnectOptions int field
    Locked<bool> environment;            // second link key selected
    Locked<DeviceInfo> device_info;      // kept for the link layer

    // Schema registry of the message codec; shared with running commands so
    // that a reset cannot free it under them.
    Locked<std::shared_ptr<PbEnvironment>> pb_environment;

    // Registries: object name -> flags (bit 0 stored, bit 1 counts unread),
    // and command object name -> position in the registered list.
    Locked<std::map<std::string, int32_t>> message_types;
    Locked<std::map<std::string, int32_t>> command_types;

    ListenerSlot<MessageListener> message_listener;
    ListenerSlot<FilterListener> filter_listener;
    ListenerSlot<UserStatusListener> user_status_listener;
    ListenerSlot<ExceptionListener> exception_listener;
    ListenerSlot<ConnectionCollectionListener> collection_listener;
};

}  // namespace ZeltCloud
