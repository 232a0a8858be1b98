// Interfaces through which the client core reports to the application layer,
// and ICallback, the base of every server command. The application layer owns
// every listener; the client only holds plain pointers and never deletes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imlib/base/account_record.h"
#include "imlib/base/types.h"

namespace ZeltCloud {

class MessageListener {
public:
    virtual ~MessageListener() = default;
    // Records of one inbox synchronisation response, in order. `more` is 1 when
    // the server holds further messages; `commands` counts the records whose
    // object name is a registered command type. Records are freed after the call.
    virtual void onReceivedBatch(const std::vector<MessageRecord*>& records, int32_t more,
                                 int32_t commands) = 0;
    virtual void onReceived(const MessageRecord& record, int32_t left, int32_t flag, int32_t reserved1,
                            int32_t reserved2) = 0;
};

class FilterListener {
public:
    virtual ~FilterListener() = default;
    // Text that searches match for a message of this type and content.
    virtual std::string searchText(const std::string& object_name, const std::string& content) = 0;
};

class UserStatusListener {
public:
    virtual ~UserStatusListener() = default;
    virtual void onStatus(const std::string& user_name, const std::string& user_id) = 0;
};

class LogInfoListener {
public:
    virtual ~LogInfoListener() = default;
    // flag: 1 from the level-1 writer, 0 from the level-2 writer. Called with the
    // log lock held: must not log through the client's log functions.
    virtual void onLog(std::string line, int32_t flag) = 0;
};

class ExceptionListener {
public:
    virtual ~ExceptionListener() = default;
    virtual void onException(int32_t code, int32_t subcode, const std::string& text) = 0;
    virtual void onHeartbeat() = 0;
};

class ConnectAckListener {
public:
    virtual ~ConnectAckListener() = default;
    virtual void onConnectResult(int32_t code, const std::string& user_id, int32_t value1, int32_t value2,
                                 const std::string& text) = 0;
    // code: 0 or 33002.
    virtual void onStorageReady(int32_t code) = 0;
};

// One connection attempt of the address race.
struct ConnectionReport {
    std::string host;
    int32_t port = 0;
    int32_t reserved = 0;  // 16-bit flag of the report
    int64_t elapsed = 0;   // milliseconds
    int32_t error = 0;
};

class ConnectionCollectionListener {
public:
    virtual ~ConnectionCollectionListener() = default;
    virtual void onCollection(const ConnectionReport& report) = 0;
};

class PublishAckListener {
public:
    virtual ~PublishAckListener() = default;
    virtual void result(int32_t status, const std::string& text, int64_t value) = 0;
};

class BizAckListener {
public:
    virtual ~BizAckListener() = default;
    virtual void result(int32_t status, int32_t value) = 0;
};

class TokenListener {
public:
    virtual ~TokenListener() = default;
    virtual void result(int32_t status, const std::string& text) = 0;
};

class HistoryMessageListener {
public:
    virtual ~HistoryMessageListener() = default;
    virtual void messages(MessageRecord* records, int32_t count, int64_t sync_time, bool has_more) = 0;
    virtual void error(int32_t status) = 0;
};

// A chatroom member: user id and join time.
struct ChatroomMember {
    std::string user_id;
    int64_t join_time = 0;
};

class ChatroomInfoListener {
public:
    virtual ~ChatroomInfoListener() = default;
    virtual void info(int32_t total, const ChatroomMember* members, int32_t count) = 0;
    virtual void error(int32_t status) = 0;
};

class BlacklistInfoListener {
public:
    virtual ~BlacklistInfoListener() = default;
    virtual void list(const std::string& ids) = 0;
    virtual void error(int32_t status) = 0;
};

class PushSettingListener {
public:
    virtual ~PushSettingListener() = default;
    virtual void setting(const std::string& text, int32_t value) = 0;
    virtual void error(int32_t status) = 0;
};

class AccountListener {
public:
    virtual ~AccountListener() = default;
    virtual void accounts(const AccountRecord* accounts, int32_t count) = 0;
    virtual void error(int32_t status) = 0;
};

class UserSettingListener {
public:
    virtual ~UserSettingListener() = default;
    virtual void done(int64_t version) = 0;
    virtual void error(int32_t status) = 0;
};

// Base of every server command and of the connect callback; the dispatch
// thread drives it.
class ICallback {
public:
    virtual ~ICallback() = default;
    // The body that came with an answer.
    virtual void setData(const uint8_t* data, size_t length) = 0;
    // Finishes the request with a result code and a text.
    virtual void result(int32_t code, const std::string& text, int32_t value1, int32_t value2,
                        const std::string& text2) = 0;
    // The message uid of a publish acknowledgement (value 0).
    virtual void setExtra(const std::string& text, int64_t value) = 0;
};

}  // namespace ZeltCloud
