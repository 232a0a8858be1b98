// Adapters whose results carry messages, chatroom members or accounts: they
// convert the client core's records on its thread and deliver the objects to
// the script-side result object on the loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imlib/app/account_info.h"
#include "imlib/app/message.h"
#include "imlib/app/result_adapter.h"
#include "imlib/app/result_callbacks.h"
#include "imlib/app/user_info.h"
#include "imlib/base/listeners.h"

namespace ZeltIM {

// Remote or chatroom history. An error reports an empty list and no more.
class GetRemoteHistoryMessageListener final : public ZeltCloud::HistoryMessageListener, public ResultAdapter {
public:
    explicit GetRemoteHistoryMessageListener(std::unique_ptr<GetRemoteHistoryMessageCallback> callback)
        : callback_(std::move(callback)) {}
    void messages(ZeltCloud::MessageRecord* records, int32_t count, int64_t sync_time, bool has_more) override;
    void error(int32_t status) override;
    void run() override;

private:
    std::unique_ptr<GetRemoteHistoryMessageCallback> callback_;
    std::vector<Message> messages_;
    uint8_t has_more_ = 0;
};

// Chatroom members: the total and one user (id and join time) per member.
class GetChatroomInfoListener final : public ZeltCloud::ChatroomInfoListener,
                                      public OutcomeAdapter<GetChatroomInfoCallback, int32_t, std::vector<UserInfo>> {
public:
    using OutcomeAdapter::OutcomeAdapter;
    void info(int32_t total, const ZeltCloud::ChatroomMember* members, int32_t count) override;
    void error(int32_t status) override { fail(status); }
};

// Accounts found by an account search.
class AccountListener final : public ZeltCloud::AccountListener,
                              public OutcomeAdapter<AccountCallback, std::vector<AccountInfo>> {
public:
    using OutcomeAdapter::OutcomeAdapter;
    void accounts(const ZeltCloud::AccountRecord* accounts, int32_t count) override;
    void error(int32_t status) override { fail(status); }
};

}  // namespace ZeltIM
