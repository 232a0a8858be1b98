/*
 * Converts the client core's result records into app objects on the thread that reports them.
 * History records become Messages that the listener keeps until its run passes them to the
 * callback. Chatroom members and accounts are converted into vectors and handed to the
 * OutcomeAdapter's succeed.
 */
#include "imlib/app/message_result_adapters.h"

#include <utility>

#include "imlib/app/app_log.h"
#include "imlib/app/record_conversions.h"

namespace ZeltIM {

void GetRemoteHistoryMessageListener::messages(ZeltCloud::MessageRecord* records, int32_t count, int64_t,
                                               bool has_more) {
    log_debug("messageModule", "getremotehistorymesage size %d", count);
    // With null records the list stays empty, but has_more is still recorded and the result is
    // still posted. A negative count reserves nothing and runs no loop.
    if (records) {
        messages_.reserve(count > 0 ? static_cast<size_t>(count) : 0);
        for (int32_t i = 0; i < count; ++i) messages_.push_back(messageFromRecord(records[i]));
    }
    has_more_ = has_more ? 1 : 0;
    post_self();
}

// The status is dropped. messages_ and has_more_ keep their values, so run reports whatever they
// hold, which is an empty list and 0 unless messages already ran.
void GetRemoteHistoryMessageListener::error(int32_t) { post_self(); }

void GetRemoteHistoryMessageListener::run() {
    // The callback is moved out before the call, so a second run finds it null and delivers
    // nothing.
    std::unique_ptr<GetRemoteHistoryMessageCallback> callback = std::move(callback_);
    if (callback) callback->onSuccess(messages_, has_more_);
}

void GetChatroomInfoListener::info(int32_t total, const ZeltCloud::ChatroomMember* members, int32_t count) {
    std::vector<UserInfo> users;
    // A null members array yields an empty user list while keeping the total the core gave.
    for (int32_t i = 0; members && i < count; ++i) users.push_back(userFromMember(members[i]));
    succeed(total, std::move(users));
}

void AccountListener::accounts(const ZeltCloud::AccountRecord* accounts, int32_t count) {
    std::vector<AccountInfo> out;
    for (int32_t i = 0; accounts && i < count; ++i) out.push_back(accountFromRecord(accounts[i]));
    succeed(std::move(out));
}

}  // namespace ZeltIM
