// Methods: server operations (remote history, chatrooms, blacklist, message
// blockers, user status, push and offline settings, tokens, accounts, recall).
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"

namespace ZeltIMLib {

Napi::Value recallMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    return unavailable(a, "recallMessage");
}

Napi::Value getRemoteHistoryMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_number(3) || !a.need_function(4)) {
        return a.refused();
    }
    return unavailable(a, "getRemoteHistoryMessages");
}

Napi::Value clearRemoteHistoryMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_function(3) ||
        !a.need_function(4)) {
        return a.refused();
    }
    return unavailable(a, "clearRemoteHistoryMessages");
}

Napi::Value getChatroomHistoryMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_number(1) || !a.need_number(2) || !a.need_number(3) || !a.need_function(4)) {
        return a.refused();
    }
    return unavailable(a, "getChatroomHistoryMessage");
}

Napi::Value getUploadToken(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_number(0)) return a.refused();
    return unavailable(a, "getUploadToken");
}

Napi::Value getDownloadUrl(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_number(0)) return a.refused();
    return unavailable(a, "getDownloadUrl");
}

Napi::Value setConversationNotificationStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_bool(2) || !a.need_function(3) || !a.need_function(4)) {
        return a.refused();
    }
    return unavailable(a, "setConversationNotificationStatus");
}

Napi::Value getConversationNotificationStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_function(2) || !a.need_function(3)) return a.refused();
    return unavailable(a, "getConversationNotificationStatus");
}

Napi::Value getRemoteConversations(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_number(1) || !a.need_int(2) || !a.need_function(3) || !a.need_function(4)) {
        return a.refused();
    }
    return unavailable(a, "getRemoteConversations");
}

Napi::Value joinChatRoom(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_number(1)) return a.refused();
    return unavailable(a, "joinChatRoom");
}

Napi::Value joinExistChatRoom(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_number(1)) return a.refused();
    return unavailable(a, "joinExistChatRoom");
}

Napi::Value quitChatRoom(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0)) return a.refused();
    return unavailable(a, "quitChatRoom");
}

Napi::Value getChatroomInfo(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "getChatroomInfo");
}

Napi::Value addToBlacklist(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0)) return a.refused();
    return unavailable(a, "addToBlacklist");
}

Napi::Value removeFromBlacklist(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0)) return a.refused();
    return unavailable(a, "removeFromBlacklist");
}

Napi::Value getBlacklist(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "getBlacklist");
}

Napi::Value getBlacklistStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0)) return a.refused();
    return unavailable(a, "getBlacklistStatus");
}

Napi::Value addMessageBlocker(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_number(1) || !a.need_function(2) || !a.need_function(3)) return a.refused();
    return unavailable(a, "addMessageBlocker");
}

Napi::Value removeMessageBlocker(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_function(1) || !a.need_function(2)) return a.refused();
    return unavailable(a, "removeMessageBlocker");
}

Napi::Value getMessageBlockerStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_function(1) || !a.need_function(2)) return a.refused();
    return unavailable(a, "getMessageBlockerStatus");
}

Napi::Value getMessageBlockers(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_function(0) || !a.need_function(1)) return a.refused();
    return unavailable(a, "getMessageBlockers");
}

Napi::Value getUserStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_function(1) || !a.need_function(2)) return a.refused();
    return unavailable(a, "getUserStatus");
}

Napi::Value setUserStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_function(1) || !a.need_function(2)) return a.refused();
    return unavailable(a, "setUserStatus");
}

Napi::Value subscribeUserStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_array(0) || !a.need_function(1) || !a.need_function(2)) return a.refused();
    return unavailable(a, "subscribeUserStatus");
}

Napi::Value queryPushSetting(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "queryPushSetting");
}

Napi::Value setOfflineMessageDuration(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_function(1) || !a.need_function(2)) return a.refused();
    return unavailable(a, "setOfflineMessageDuration");
}

Napi::Value getVoIPKey(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2) || !a.need_function(3) ||
        !a.need_function(4)) {
        return a.refused();
    }
    return unavailable(a, "getVoIPKey");
}

Napi::Value searchAccounts(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_number(1) || !a.need_number(2) || !a.need_function(3) ||
        !a.need_function(4)) {
        return a.refused();
    }
    return unavailable(a, "searchAccounts");
}

Napi::Value subscribeAccount(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_bool(2) || !a.need_function(3) || !a.need_function(4)) {
        return a.refused();
    }
    return unavailable(a, "subscribeAccount");
}

}  // namespace ZeltIMLib
