// The listener interfaces that the script side registers with the façade.
// They are called on the loop thread only. The message types they carry
// belong to the message module.
#pragma once

#include <cstdint>
#include <string>

namespace ZeltIM {

class Message;

class ConnectionStatusListener {
public:
    virtual ~ConnectionStatusListener() = default;
    virtual void onConnectionStatusChanged(int32_t status, const std::string& message) = 0;
};

class MessageListener {
public:
    virtual ~MessageListener() = default;
    virtual void onReserved(const Message& message, int32_t value) = 0;
    virtual void onSendSuccess(const Message& message, int32_t code) = 0;
    virtual void onSendError(const Message& message, int32_t code) = 0;
    virtual void onMessageReceived(const Message& message, int32_t left, uint8_t flag1, uint8_t flag2) = 0;
};

class UserStatusListener {
public:
    virtual ~UserStatusListener() = default;
    virtual void onUserStatus(const std::string& user_id, const std::string& status) = 0;
};

class LogInfoListener {
public:
    virtual ~LogInfoListener() = default;
    virtual void onLogLine(std::string line, int32_t flag) = 0;
};

}  // namespace ZeltIM
