#include "imlib/binding/result_objects.h"

#include "imlib/app/app_log.h"
#include "imlib/app/list_forms.h"

namespace ZeltIMLib {

// Each outcome is delivered once; the object then ends itself (the
// application layer forgets it after the call).

void NodeGeneralCallback::onSuccess() {
    if (success()) success()->call();
    delete this;
}
void NodeGeneralCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodeUserSettingCallback::onSuccess() {
    if (success()) success()->call();
    delete this;
}
void NodeUserSettingCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodePushSettingCallback::onSuccess(const std::string& text, int32_t value) {
    if (success()) success()->call(text, value);
    delete this;
}
void NodePushSettingCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodeGetTokenCallback::onSuccess(const std::string& token) {
    if (success()) success()->call(token);
    delete this;
}
void NodeGetTokenCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodeGetBlacklistCallback::onSuccess(const std::vector<std::string>& user_ids) {
    if (success()) success()->call(user_ids);
    delete this;
}
void NodeGetBlacklistCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodeGetBlacklistStatusCallback::onSuccess(int32_t status) {
    if (success()) success()->call(status);
    delete this;
}
void NodeGetBlacklistStatusCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodeGetBlockStatusCallback::onSuccess(int32_t status) {
    int32_t low = static_cast<int32_t>(static_cast<uint8_t>(status));
    ZeltIM::log_debug("wrapper", "notify status %d", low);
    if (success()) success()->call(low);
    delete this;
}
void NodeGetBlockStatusCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodeGetChatroomInfoCallback::onSuccess(int32_t total, const std::vector<ZeltIM::UserInfo>& members) {
    if (const ZCCallback* fn = success()) {
        std::string json = ZeltIM::serializeChatroomUserList(members);
        fn->call(json, total);
    }
    delete this;
}
void NodeGetChatroomInfoCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodeSearchAccountInfoCallback::onSuccess(const std::vector<ZeltIM::AccountInfo>& accounts) {
    if (const ZCCallback* fn = success()) fn->call(ZeltIM::serializeAccountList(accounts));
    delete this;
}
void NodeSearchAccountInfoCallback::onError(int32_t code) {
    deliver_error(code);
    delete this;
}

void NodeGetRemoteHistoryMessageCallback::onSuccess(const std::vector<ZeltIM::Message>& messages,
                                                    uint8_t has_more) {
    if (done_) done_->call(ZeltIM::serializeMessageList(messages), has_more != 0 ? 1 : 0);
    delete this;
}

}  // namespace ZeltIMLib
