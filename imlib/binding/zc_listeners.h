// The module's four listeners, registered with the application layer once per
// process. Each event runs on the script thread and calls the script function
// of its slot (none when the slot is empty); send outcomes go to the functions
// of the matching sendMessage call.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/app/app_listeners.h"

namespace ZeltIMLib {

class ZCConnectionStatusListener final : public ZeltIM::ConnectionStatusListener {
public:
    void onConnectionStatusChanged(int32_t status, const std::string& message) override;
};

class ZCMessageListener final : public ZeltIM::MessageListener {
public:
    void onReserved(const ZeltIM::Message& message, int32_t value) override;
    void onSendSuccess(const ZeltIM::Message& message, int32_t code) override;
    void onSendError(const ZeltIM::Message& message, int32_t code) override;
    void onMessageReceived(const ZeltIM::Message& message, int32_t left, uint8_t flag1, uint8_t flag2) override;
};

class ZCUserStatusListener final : public ZeltIM::UserStatusListener {
public:
    void onUserStatus(const std::string& user_id, const std::string& status) override;
};

class ZCLogInfoListener final : public ZeltIM::LogInfoListener {
public:
    void onLogLine(std::string line, int32_t flag) override;
};

// Registers the four listeners with the façade; only the first call does so.
void register_listeners_once();

// Whether a connection status keeps the script's event loop running: true
// while the client is connected, connecting or will reconnect on its own.
bool status_keeps_loop_alive(int32_t status);

}  // namespace ZeltIMLib
