// Methods: sending, inserting and reading stored messages, message types.
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"

namespace ZeltIMLib {

Napi::Value sendMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    return unavailable(a, "sendMessage");
}

Napi::Value insertMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    return unavailable(a, "insertMessage");
}

Napi::Value getMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.is_string(0) && !a.need_number(0)) return a.refused();
    return unavailable(a, "getMessage");
}

Napi::Value getTheFirstUnreadMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_int(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "getTheFirstUnreadMessage");
}

Napi::Value getHistoryMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_number(3) || !a.need_string(4) ||
        !a.need_bool(5)) {
        return a.refused();
    }
    return unavailable(a, "getHistoryMessages");
}

Napi::Value getHistoryMessagesByObjectNames(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_number(3) || !a.need_array(4) ||
        !a.need_bool(5)) {
        return a.refused();
    }
    return unavailable(a, "getHistoryMessagesByObjectNames");
}

Napi::Value getUnreadMentionedMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "getUnreadMentionedMessages");
}

Napi::Value searchMessageByContent(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2) || !a.need_number(3) || !a.need_number(4) ||
        !a.need_number(5)) {
        return a.refused();
    }
    return unavailable(a, "searchMessageByContent");
}

Napi::Value deleteMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_array(0)) return a.refused();
    return unavailable(a, "deleteMessages");
}

Napi::Value clearMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "clearMessages");
}

Napi::Value setMessageReceivedStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_number(1)) return a.refused();
    return unavailable(a, "setMessageReceivedStatus");
}

Napi::Value setMessageSentStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_int(0) || !a.need_int(1)) return a.refused();
    return unavailable(a, "setMessageSentStatus");
}

Napi::Value setMessageContent(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    return unavailable(a, "setMessageContent");
}

Napi::Value registerMessageType(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_string(0) || !a.need_number(1)) return a.refused();
    return unavailable(a, "registerMessageType");
}

Napi::Value registerCmdMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_array(0)) return a.refused();
    return unavailable(a, "registerCmdMessage");
}

Napi::Value setReceiptStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_string(3)) return a.refused();
    return unavailable(a, "setReceiptStatus");
}

Napi::Value updateMessageReceiptStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2)) return a.refused();
    return unavailable(a, "updateMessageReceiptStatus");
}

Napi::Value updateReadReceiptRequestInfo(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "updateReadReceiptRequestInfo");
}

}  // namespace ZeltIMLib
