// The binding's result objects: each holds the script's success and error
// functions for one asynchronous call and delivers its one outcome on the
// script thread, converting the application layer's values for the script.
// The operation it is handed to owns it and destroys it after that outcome
// (or with the loop, unrun, at teardown). While one waits, the event loop
// stays alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imlib/app/result_callbacks.h"
#include "imlib/binding/node_main_loop.h"
#include "imlib/binding/zc_callback.h"

namespace ZeltIMLib {

using CallbackPtr = std::unique_ptr<ZCCallback>;

// What every two-function result object shares.
class NodeResult {
public:
    NodeResult(CallbackPtr success, CallbackPtr error) : success_(std::move(success)), error_(std::move(error)) {}
    virtual ~NodeResult() = default;
    NodeResult(const NodeResult&) = delete;
    NodeResult& operator=(const NodeResult&) = delete;

protected:
    // Calls the error function with the code.
    void deliver_error(int32_t code) const {
        if (error_) error_->call(code);
    }
    const ZCCallback* success() const { return success_.get(); }

private:
    CallbackPtr success_;
    CallbackPtr error_;
    KeepAlive keep_alive_;
};

class NodeGeneralCallback final : public ZeltIM::GeneralCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    void onSuccess() override;
    void onError(int32_t code) override;
};

class NodeUserSettingCallback final : public ZeltIM::UserSettingCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    void onSuccess() override;
    void onError(int32_t code) override;
};

class NodePushSettingCallback final : public ZeltIM::PushSettingCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    void onSuccess(const std::string& text, int32_t value) override;
    void onError(int32_t code) override;
};

class NodeGetTokenCallback final : public ZeltIM::GetTokenCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    void onSuccess(const std::string& token) override;
    void onError(int32_t code) override;
};

class NodeGetBlacklistCallback final : public ZeltIM::GetBlacklistCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    void onSuccess(const std::vector<std::string>& user_ids) override;
    void onError(int32_t code) override;
};

class NodeGetBlacklistStatusCallback final : public ZeltIM::GetBlacklistStatusCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    void onSuccess(int32_t status) override;
    void onError(int32_t code) override;
};

class NodeGetBlockStatusCallback final : public ZeltIM::GetBlockStatusCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    // The script gets the low 8 bits of the status.
    void onSuccess(int32_t status) override;
    void onError(int32_t code) override;
};

class NodeGetChatroomInfoCallback final : public ZeltIM::GetChatroomInfoCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    // The script gets (member list JSON, total).
    void onSuccess(int32_t total, const std::vector<ZeltIM::UserInfo>& members) override;
    void onError(int32_t code) override;
};

class NodeSearchAccountInfoCallback final : public ZeltIM::AccountCallback, private NodeResult {
public:
    using NodeResult::NodeResult;
    void onSuccess(const std::vector<ZeltIM::AccountInfo>& accounts) override;
    void onError(int32_t code) override;
};

// One function: (message list JSON, has-more 0 or 1); a failure arrives as
// an empty list.
class NodeGetRemoteHistoryMessageCallback final : public ZeltIM::GetRemoteHistoryMessageCallback {
public:
    explicit NodeGetRemoteHistoryMessageCallback(CallbackPtr done) : done_(std::move(done)) {}
    void onSuccess(const std::vector<ZeltIM::Message>& messages, uint8_t has_more) override;

private:
    CallbackPtr done_;
    KeepAlive keep_alive_;
};

}  // namespace ZeltIMLib
