// Methods: conversation lists, conversation settings, unread counts, drafts.
#include "imlib/app/app_log.h"
#include "imlib/app/list_forms.h"
#include "imlib/app/storage_module.h"
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"

namespace ZeltIMLib {
namespace {

ZeltIM::StorageModule& storage() { return ZeltIM::StorageModule::instance(); }

// The conversation types used when a method gets no list.
const std::vector<int32_t> kAllTypes = {1, 3, 4, 2, 5, 6, 7, 8, 9};
// Same as kAllTypes without 9; used only by getTotalUnreadCount when argument 0 is not an array.
const std::vector<int32_t> kUnreadTypes = {1, 3, 4, 2, 5, 6, 7, 8};

}  // namespace

Napi::Value getConversationList(const Napi::CallbackInfo& info) {
    // Short style: a failed test throws "Wrong arguments" and the handler returns undefined.
    Args a(info, Refusal::Short);
    if (!a.need_array(0)) return a.refused();
    // Each element goes through its number conversion, so ["3"] gives 3; a throwing element stops
    // the list and is caught below before storage is touched.
    std::vector<int32_t> types = a.ints(0);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_text(a, ZeltIM::serializeConversationList(storage().getConversationList(types)));
}

Napi::Value getConversationListByPage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    // Argument 1 may be fractional and is truncated by i64; argument 2 must be an exact int32.
    if (!a.need_array(0) || !a.need_number(1) || !a.need_int(2)) return a.refused();
    std::vector<int32_t> types = a.ints(0);
    // Reading argument 0 is the only conversion here that can throw; the numbers in arguments 1
    // and 2 are read without conversion.
    if (a.conversion_failed()) return a.env().Undefined();
    // Pinned conversations are listed like the others.
    return js_text(a, ZeltIM::serializeConversationList(
                          storage().getConversationListByPage(types, a.i64(1), a.i32(2), true)));
}

// Plain style: a refused call throws "Wrong string of arguments" and returns undefined.
Napi::Value getConversation(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // The type is read through u32 and then cast, so 3.7 becomes 3.
    std::string json = storage().getConversation(static_cast<int32_t>(a.u32(0)), target).serialize();
    ZeltIM::log_debug("nodewrapper", "get conversation:%s", json.c_str());
    return js_text(a, json);
}

Napi::Value searchConversationByContent(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_array(0) || !a.need_string(1)) return a.refused();
    std::vector<int32_t> types = a.ints(0);
    std::string keyword = a.text(1);
    // Text and file messages are always searched; argument 2 adds names (a
    // value that is not an array adds none).
    std::vector<std::string> names = {"ZC:TxtMsg", "ZC:FileMsg"};
    // conversion_failed is checked once, after every read, because a throw in ints, text or texts
    // stays pending until then.
    for (std::string& name : a.texts(2)) names.push_back(std::move(name));
    if (a.conversion_failed()) return a.env().Undefined();
    return js_text(a, ZeltIM::serializeConversationList(storage().searchConversationByContent(types, names, keyword)));
}

Napi::Value removeConversation(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // Returns a boolean; the unread-count methods below return numbers instead.
    return js_flag(a, storage().removeConversation(static_cast<int32_t>(a.u32(0)), target));
}

Napi::Value clearConversations(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // There is no test here: a missing or non-array argument falls back to kAllTypes instead of
    // refusing.
    std::vector<int32_t> types = a.is_array(0) ? a.ints(0) : kAllTypes;
    if (a.conversion_failed()) return a.env().Undefined();
    return js_flag(a, storage().clearConversations(types));
}

Napi::Value setConversationToTop(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_bool(2)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // Argument 2 must be a real boolean; truthy values such as 1 are refused.
    return js_flag(a, storage().setConversationToTop(static_cast<int32_t>(a.u32(0)), target, a.boolean(2)));
}

Napi::Value setConversationHidden(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_bool(2)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_flag(a, storage().setConversationHidden(static_cast<int32_t>(a.u32(0)), target, a.boolean(2)));
}

Napi::Value getTotalUnreadCount(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::vector<int32_t> types = a.is_array(0) ? a.ints(0) : kUnreadTypes;
    if (a.conversion_failed()) return a.env().Undefined();
    // Argument 1 defaults to true when it is missing or not a boolean.
    return js_number(a, storage().getTotalUnreadCount(types, a.opt_bool(1, true)));
}

Napi::Value getUnreadCount(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_number(a, storage().getUnreadCount(static_cast<int32_t>(a.u32(0)), target));
}

Napi::Value getUnreadCountByConversation(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_array(0) || !a.need_array(1)) return a.refused();
    // The lengths are compared before any conversion, so [1,3] with ["a"] refuses with the
    // method's own message and storage is never asked.
    if (a.at(0).As<Napi::Array>().Length() != a.at(1).As<Napi::Array>().Length()) {
        a.refuse("conversation info invalid");
        // refuse latches the refusal, so refused() returns undefined here under Plain style.
        return a.refused();
    }
    std::vector<int32_t> types = a.ints(0);
    std::vector<std::string> targets = a.texts(1);
    if (a.conversion_failed()) return a.env().Undefined();
    std::vector<ZeltIM::ConversationKey> keys;
    // Pairs types and targets by index; both lists have the same length here, because a conversion
    // that stopped early has already returned above.
    for (size_t i = 0; i < types.size() && i < targets.size(); ++i) keys.push_back({types[i], targets[i]});
    return js_number(a, storage().getUnreadCountByConversation(keys));
}

Napi::Value clearUnreadCount(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_flag(a, storage().clearUnreadCount(static_cast<int32_t>(a.u32(0)), target));
}

Napi::Value clearUnreadCountByTimestamp(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // The timestamp in argument 2 is truncated to a 64-bit integer.
    return js_flag(a, storage().clearUnreadCountByTimestamp(static_cast<int32_t>(a.u32(0)), target, a.i64(2)));
}

Napi::Value getTextMessageDraft(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_text(a, storage().getTextMessageDraft(static_cast<int32_t>(a.u32(0)), target));
}

Napi::Value saveTextMessageDraft(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    std::string target = a.text(1);
    std::string draft = a.text(2);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_flag(a, storage().saveTextMessageDraft(static_cast<int32_t>(a.u32(0)), target, draft));
}

Napi::Value clearTextMessageDraft(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_flag(a, storage().clearTextMessageDraft(static_cast<int32_t>(a.u32(0)), target));
}

}  // namespace ZeltIMLib
