/*
 * Each result object passes the single outcome the message module delivers on to the script's
 * functions. onSuccess calls the success function, when one is present, with the result converted
 * into values a script can take: lists of users, accounts and messages become serialized text
 * through list_forms, and plain values pass unchanged. onError hands the code to deliver_error. If
 * no success function is present, success is silently dropped.
 */
#include "imlib/binding/result_objects.h"

#include "imlib/app/app_log.h"
#include "imlib/app/list_forms.h"

namespace ZeltIMLib {

// The application layer calls one of these once and then destroys the
// object.

void NodeGeneralCallback::onSuccess() {
    // With no success function, a successful outcome reaches the script as nothing at all.
    if (success()) success()->call();
}
void NodeGeneralCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodeUserSettingCallback::onSuccess() {
    if (success()) success()->call();
}
void NodeUserSettingCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodePushSettingCallback::onSuccess(const std::string& text, int32_t value) {
    if (success()) success()->call(text, value);
}
void NodePushSettingCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodeGetTokenCallback::onSuccess(const std::string& token) {
    if (success()) success()->call(token);
}
void NodeGetTokenCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodeGetBlacklistCallback::onSuccess(const std::vector<std::string>& user_ids) {
    if (success()) success()->call(user_ids);
}
void NodeGetBlacklistCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodeGetBlacklistStatusCallback::onSuccess(int32_t status) {
    if (success()) success()->call(status);
}
void NodeGetBlacklistStatusCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodeGetBlockStatusCallback::onSuccess(int32_t status) {
    // Only the low byte of the status reaches the script: 257 (0x101) becomes 1, and -1 becomes
    // 255.
    int32_t low = static_cast<int32_t>(static_cast<uint8_t>(status));
    ZeltIM::log_debug("wrapper", "notify status %d", low);
    if (success()) success()->call(low);
}
void NodeGetBlockStatusCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodeGetChatroomInfoCallback::onSuccess(int32_t total, const std::vector<ZeltIM::UserInfo>& members) {
    if (const ZCCallback* fn = success()) {
        std::string json = ZeltIM::serializeChatroomUserList(members);
        // The script receives the serialized member list first and the total second, in the
        // reverse of the order onSuccess gets them.
        fn->call(json, total);
    }
}
void NodeGetChatroomInfoCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodeSearchAccountInfoCallback::onSuccess(const std::vector<ZeltIM::AccountInfo>& accounts) {
    if (const ZCCallback* fn = success()) fn->call(ZeltIM::serializeAccountList(accounts));
}
void NodeSearchAccountInfoCallback::onError(int32_t code) {
    deliver_error(code);
}

void NodeGetRemoteHistoryMessageCallback::onSuccess(const std::vector<ZeltIM::Message>& messages,
                                                    uint8_t has_more) {
    // This class calls done_ rather than success(), and any nonzero has_more becomes 1: for
    // example 2 arrives as 1 and 0 stays 0.
    if (done_) done_->call(ZeltIM::serializeMessageList(messages), has_more != 0 ? 1 : 0);
}

}  // namespace ZeltIMLib
