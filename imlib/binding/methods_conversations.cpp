// Methods: conversation lists, conversation settings, unread counts, drafts.
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"

namespace ZeltIMLib {

Napi::Value getConversationList(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_array(0)) return a.refused();
    return unavailable(a, "getConversationList");
}

Napi::Value getConversationListByPage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_array(0) || !a.need_number(1) || !a.need_int(2)) return a.refused();
    return unavailable(a, "getConversationListByPage");
}

Napi::Value getConversation(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "getConversation");
}

Napi::Value searchConversationByContent(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_array(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "searchConversationByContent");
}

Napi::Value removeConversation(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "removeConversation");
}

Napi::Value clearConversations(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "clearConversations");
}

Napi::Value setConversationToTop(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_bool(2)) return a.refused();
    return unavailable(a, "setConversationToTop");
}

Napi::Value setConversationHidden(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_bool(2)) return a.refused();
    return unavailable(a, "setConversationHidden");
}

Napi::Value getTotalUnreadCount(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "getTotalUnreadCount");
}

Napi::Value getUnreadCount(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "getUnreadCount");
}

Napi::Value getUnreadCountByConversation(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_array(0) || !a.need_array(1)) return a.refused();
    if (a.at(0).As<Napi::Array>().Length() != a.at(1).As<Napi::Array>().Length()) {
        a.refuse("conversation info invalid");
        return a.refused();
    }
    return unavailable(a, "getUnreadCountByConversation");
}

Napi::Value clearUnreadCount(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "clearUnreadCount");
}

Napi::Value clearUnreadCountByTimestamp(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2)) return a.refused();
    return unavailable(a, "clearUnreadCountByTimestamp");
}

Napi::Value getTextMessageDraft(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "getTextMessageDraft");
}

Napi::Value saveTextMessageDraft(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    return unavailable(a, "saveTextMessageDraft");
}

Napi::Value clearTextMessageDraft(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "clearTextMessageDraft");
}

}  // namespace ZeltIMLib
