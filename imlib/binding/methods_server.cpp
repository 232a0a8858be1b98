// Methods: server operations (chatrooms, blacklist, message blockers, user
// status, push and offline settings, tokens, accounts, recall). Each hands a
// result object to the message module, which owns it until its one outcome.
#include "imlib/app/message_module.h"
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"
#include "imlib/binding/result_objects.h"

namespace ZeltIMLib {
namespace {

// Every method below reaches the same process-wide message module through this accessor.
ZeltIM::MessageModule& messages() { return ZeltIM::MessageModule::instance(); }

// A result object of class R for the success and error functions at `success`
// and success + 1.
template <class R>
std::unique_ptr<R> result(const Args& a, size_t success) {
    // The two functions come from adjacent argument positions: result<NodeGeneralCallback>(a, 3)
    // uses argument 3 for success and argument 4 for error.
    return std::make_unique<R>(a.callback(success), a.callback(success + 1));
}

// The methods of one id and two functions: (id, success, error); with
// `tested` the functions must be functions.
bool read_id(Args& a, bool tested, std::string* id) {
    // The id must be a string at position 0, and the functions at 1 and 2 are checked only when
    // tested is true.
    if (!a.need_string(0)) return false;
    if (tested && (!a.need_function(1) || !a.need_function(2))) return false;
    *id = a.text(0);
    // A conversion failure also yields false, so callers answer it with a.refused(), where the
    // inline-converting methods return undefined instead.
    return !a.conversion_failed();
}

}  // namespace

Napi::Value recallMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // Arguments 3 and 4, the two functions, are not type-checked here.
    if (!a.need_string(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    std::string object_name = a.text(0);
    std::string content = a.text(1);
    std::string push_text = a.text(2);
    // The stored message and its conversation are named only by a call of
    // exactly eight arguments.
    int32_t message_id = 0;
    std::string text;
    // With any other count, message_id stays 0 and text stays empty; for example, a seven-argument
    // call ignores positions 5 and 6 entirely.
    if (a.length() == 8) {
        // A non-integer at 5 or a non-string at 6 likewise leaves that default in place.
        if (a.is_int(5)) message_id = a.i32(5);
        if (a.is_string(6)) text = a.text(6);
        // Argument 7 (an integer) has no use in the recall request.
    }
    // On a failed conversion no result object is built, so neither script function is called.
    if (a.conversion_failed()) return a.env().Undefined();
    messages().recallMessage(object_name, content, push_text, message_id, text, result<NodeGeneralCallback>(a, 3));
    return a.env().Undefined();
}

Napi::Value getUploadToken(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_number(0)) return a.refused();
    // Only argument 0 is checked; the functions at 1 and 2 go into the result object unchecked.
    messages().getUploadToken(a.i32(0), result<NodeGetTokenCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value getDownloadUrl(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_number(0)) return a.refused();
    // Name and key are converted without a type check, and a failure stops the call before any
    // request.
    std::string name = a.text(1);
    std::string key = a.text(2);
    if (a.conversion_failed()) return a.env().Undefined();
    messages().getDownloadUrl(a.i32(0), name, key, result<NodeGetTokenCallback>(a, 3));
    return a.env().Undefined();
}

Napi::Value setConversationNotificationStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_bool(2) || !a.need_function(3) || !a.need_function(4)) {
        return a.refused();
    }
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // The unsigned reading of argument 0 is cast to int32, so 4294967295 reaches the module as -1.
    messages().setConversationNotificationStatus(static_cast<int32_t>(a.u32(0)), target, a.boolean(2),
                                                 result<NodeGeneralCallback>(a, 3));
    return a.env().Undefined();
}

Napi::Value getConversationNotificationStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_function(2) || !a.need_function(3)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // The answer goes through NodeGetBlockStatusCallback, which gives the script only the low byte
    // of the status.
    messages().getConversationNotificationStatus(static_cast<int32_t>(a.u32(0)), target,
                                                 result<NodeGetBlockStatusCallback>(a, 2));
    return a.env().Undefined();
}

Napi::Value getRemoteConversations(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_number(1) || !a.need_int(2) || !a.need_function(3) || !a.need_function(4)) {
        return a.refused();
    }
    int32_t number = a.i32(0);
    // A negative count is raised to 0 (-5 becomes 0, 20 stays 20). Argument 1 is read as 64-bit
    // and argument 2 must be an integer.
    messages().getRemoteConversations(static_cast<uint32_t>(number < 0 ? 0 : number), a.i64(1), a.i32(2),
                                      result<NodeUserSettingCallback>(a, 3));
    return a.env().Undefined();
}

Napi::Value joinChatRoom(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // Only the chatroom id and count are checked; the functions at 2 and 3 are not.
    if (!a.need_string(0) || !a.need_number(1)) return a.refused();
    std::string chatroom = a.text(0);
    if (a.conversion_failed()) return a.env().Undefined();
    messages().joinChatRoom(chatroom, a.i32(1), result<NodeGeneralCallback>(a, 2));
    return a.env().Undefined();
}

Napi::Value joinExistChatRoom(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_number(1)) return a.refused();
    std::string chatroom = a.text(0);
    if (a.conversion_failed()) return a.env().Undefined();
    // This matches joinChatRoom except for the module call it makes.
    messages().joinExistChatRoom(chatroom, a.i32(1), result<NodeGeneralCallback>(a, 2));
    return a.env().Undefined();
}

Napi::Value quitChatRoom(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::string id;
    // The functions at 1 and 2 are not type-checked (tested is false).
    if (!read_id(a, false, &id)) return a.refused();
    messages().quitChatRoom(id, result<NodeGeneralCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value getChatroomInfo(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // No argument is type-checked here: all three are converted, the two numbers through coercion,
    // and only a conversion failure stops the call.
    std::string chatroom = a.text(0);
    int32_t count = a.coerced_i32(1);
    int32_t order = a.coerced_i32(2);
    if (a.conversion_failed()) return a.env().Undefined();
    // On success the script receives the member list as serialized text, followed by the total.
    messages().getChatroomInfo(chatroom, count, order, result<NodeGetChatroomInfoCallback>(a, 3));
    return a.env().Undefined();
}

Napi::Value addToBlacklist(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::string id;
    if (!read_id(a, false, &id)) return a.refused();
    messages().addToBlacklist(id, result<NodeGeneralCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value removeFromBlacklist(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::string id;
    if (!read_id(a, false, &id)) return a.refused();
    messages().removeFromBlacklist(id, result<NodeGeneralCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value getBlacklist(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // The functions at 0 and 1 are used without any check, unlike getMessageBlockers.
    messages().getBlacklist(result<NodeGetBlacklistCallback>(a, 0));
    return a.env().Undefined();
}

Napi::Value getBlacklistStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::string id;
    if (!read_id(a, false, &id)) return a.refused();
    messages().getBlacklistStatus(id, result<NodeGetBlacklistStatusCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value addMessageBlocker(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // Argument 1 goes through the same unsigned-to-int32 cast as in
    // setConversationNotificationStatus.
    if (!a.need_string(0) || !a.need_number(1) || !a.need_function(2) || !a.need_function(3)) return a.refused();
    std::string id = a.text(0);
    if (a.conversion_failed()) return a.env().Undefined();
    messages().addMessageBlocker(id, static_cast<int32_t>(a.u32(1)), result<NodeGeneralCallback>(a, 2));
    return a.env().Undefined();
}

Napi::Value removeMessageBlocker(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::string id;
    // Here tested is true, so both functions must be functions.
    if (!read_id(a, true, &id)) return a.refused();
    messages().removeMessageBlocker(id, result<NodeGeneralCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value getMessageBlockerStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::string id;
    if (!read_id(a, true, &id)) return a.refused();
    messages().getMessageBlockerStatus(id, result<NodeGetBlacklistStatusCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value getMessageBlockers(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_function(0) || !a.need_function(1)) return a.refused();
    messages().getMessageBlockers(result<NodeGetBlacklistCallback>(a, 0));
    return a.env().Undefined();
}

Napi::Value getUserStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::string id;
    if (!read_id(a, true, &id)) return a.refused();
    // Because the answer uses NodePushSettingCallback, the success function receives a text and an
    // integer.
    messages().getUserStatus(id, result<NodePushSettingCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value setUserStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_function(1) || !a.need_function(2)) return a.refused();
    // Because the answer uses NodeGetTokenCallback, the success function receives a single string.
    messages().setUserStatus(a.i32(0), result<NodeGetTokenCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value subscribeUserStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_array(0) || !a.need_function(1) || !a.need_function(2)) return a.refused();
    // Each element of the array is converted to text, and any failed conversion stops the call.
    std::vector<std::string> users = a.texts(0);
    if (a.conversion_failed()) return a.env().Undefined();
    messages().subscribeUserStatus(users, result<NodeGeneralCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value queryPushSetting(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // The functions at 0 and 1 are used unchecked.
    messages().queryPushSetting(result<NodePushSettingCallback>(a, 0));
    return a.env().Undefined();
}

Napi::Value setOfflineMessageDuration(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    std::string duration;
    // The duration is read as a string and passed on as text, not as a number.
    if (!read_id(a, true, &duration)) return a.refused();
    messages().setOfflineMessageDuration(duration, result<NodeUserSettingCallback>(a, 1));
    return a.env().Undefined();
}

Napi::Value getVoIPKey(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2) || !a.need_function(3) ||
        !a.need_function(4)) {
        return a.refused();
    }
    std::string request = a.text(1);
    std::string extra = a.text(2);
    if (a.conversion_failed()) return a.env().Undefined();
    // Only the functions at 3 and 4 form the result; arguments 0 to 2 form the request.
    messages().getVoIPKey(a.i32(0), request, extra, result<NodeGetTokenCallback>(a, 3));
    return a.env().Undefined();
}

Napi::Value searchAccounts(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_number(1) || !a.need_number(2) || !a.need_function(3) ||
        !a.need_function(4)) {
        return a.refused();
    }
    std::string keyword = a.text(0);
    if (a.conversion_failed()) return a.env().Undefined();
    // The search request carries one integer (argument 1, the account type).
    messages().searchAccounts(keyword, a.i32(1), result<NodeSearchAccountInfoCallback>(a, 3));
    return a.env().Undefined();
}

Napi::Value subscribeAccount(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_bool(2) || !a.need_function(3) || !a.need_function(4)) {
        return a.refused();
    }
    std::string account = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // Argument 0 goes through the same unsigned-to-int32 cast, and argument 2 is read as a
    // boolean.
    messages().subscribeAccount(static_cast<int32_t>(a.u32(0)), account, a.boolean(2),
                                result<NodeGeneralCallback>(a, 3));
    return a.env().Undefined();
}

}  // namespace ZeltIMLib
