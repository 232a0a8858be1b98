// The script-side result objects of the façade's asynchronous operations. The
// binding implements them and hands each to the operation, which owns it from
// then on; each gets exactly one outcome, on the loop thread, and is
// destroyed after it. Message, UserInfo and AccountInfo belong to the message
// module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZeltIM {

class Message;
class UserInfo;
class AccountInfo;

class GeneralCallback {
public:
    virtual ~GeneralCallback() = default;
    virtual void onSuccess() {}
    virtual void onError(int32_t /*code*/) {}
};

class GetTokenCallback {
public:
    virtual ~GetTokenCallback() = default;
    virtual void onSuccess(const std::string& token) = 0;
    virtual void onError(int32_t code) = 0;
};

class GetBlacklistStatusCallback {
public:
    virtual ~GetBlacklistStatusCallback() = default;
    virtual void onSuccess(int32_t status) = 0;
    virtual void onError(int32_t code) = 0;
};

class GetBlockStatusCallback {
public:
    virtual ~GetBlockStatusCallback() = default;
    virtual void onSuccess(int32_t status) = 0;
    virtual void onError(int32_t code) = 0;
};

class GetBlacklistCallback {
public:
    virtual ~GetBlacklistCallback() = default;
    virtual void onSuccess(const std::vector<std::string>& user_ids) = 0;
    virtual void onError(int32_t code) = 0;
};

class GetChatroomInfoCallback {
public:
    virtual ~GetChatroomInfoCallback() = default;
    virtual void onSuccess(int32_t total, const std::vector<UserInfo>& members) = 0;
    virtual void onError(int32_t code) = 0;
};

class AccountCallback {
public:
    virtual ~AccountCallback() = default;
    virtual void onSuccess(const std::vector<AccountInfo>& accounts) = 0;
    virtual void onError(int32_t code) = 0;
};

class PushSettingCallback {
public:
    virtual ~PushSettingCallback() = default;
    virtual void onSuccess(const std::string& text, int32_t value) = 0;
    virtual void onError(int32_t code) = 0;
};

class UserSettingCallback {
public:
    virtual ~UserSettingCallback() = default;
    virtual void onSuccess() = 0;
    virtual void onError(int32_t code) = 0;
};

// There is no error operation: a failed request reports an empty list.
class GetRemoteHistoryMessageCallback {
public:
    virtual ~GetRemoteHistoryMessageCallback() = default;
    virtual void onSuccess(const std::vector<Message>& messages, uint8_t has_more) = 0;
};

}  // namespace ZeltIM
