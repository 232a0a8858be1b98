// Methods: sending, inserting and reading stored messages, message types.
#include "imlib/app/app_log.h"
#include "imlib/app/list_forms.h"
#include "imlib/app/message_module.h"
#include "imlib/app/storage_module.h"
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"
#include "imlib/binding/pending_sends.h"

namespace ZeltIMLib {
namespace {

ZeltIM::StorageModule& storage() { return ZeltIM::StorageModule::instance(); }
ZeltIM::MessageModule& messages() { return ZeltIM::MessageModule::instance(); }

// Serializes a stored-message list into the script string that every list method here returns.
Napi::Value message_list(const Args& a, const std::vector<ZeltIM::Message>& list) {
    return js_text(a, ZeltIM::serializeMessageList(list));
}

// insertMessage's stored statuses: received 0 stays, bit 1 makes 2, any other 1;
// sent 20, 30 and 50 stay, any other 10.
int32_t inserted_received_status(int32_t value) {
    // Examples: 0 gives 0, 3 or -1 (bit 1 set) give 2, and 5 gives 1.
    if (value == 0) return 0;
    return (value & 2) != 0 ? 2 : 1;
}

// Examples: 30 stays 30, and 40 or 0 become 10.
int32_t inserted_sent_status(int32_t value) { return value == 20 || value == 30 || value == 50 ? value : 10; }

}  // namespace

Napi::Value sendMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // Only the first three arguments are tested; arguments 3 to 5 are converted as given, so a
    // missing content becomes the text "undefined".
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    int32_t type = static_cast<int32_t>(a.u32(0));
    std::string target = a.text(1);
    std::string object_name = a.text(2);
    std::string content = a.text(3);
    std::string push_text = a.text(4);
    std::string app_data = a.text(5);
    // Argument 9 gives the mentioned list; anything but an array gives none.
    std::vector<std::string> mentioned = a.texts(9);
    if (a.conversion_failed()) return a.env().Undefined();

    auto entry = std::make_unique<PendingSend>();
    // Arguments 6 to 8 are wrapped without a type test.
    entry->first = a.callback(6);
    entry->success = a.callback(7);
    entry->error = a.callback(8);
    // The body is built from the object name and the content text before sending.
    std::unique_ptr<ZeltIM::MessageContent> body = messages().getMessageContentByObjNameForUnity(object_name, content);
    ZeltIM::Message message = messages().sendMessage(type, target, std::move(body), push_text, app_data, mentioned);
    // Serialized here because message is moved into the entry below.
    std::string json = message.serialize();
    // The outcome is posted to this thread, so it always finds the entry.
    entry->send_sequence = message.sendSequence;
    entry->message = std::move(message);
    PendingSends::add(std::move(entry));
    return js_text(a, json);
}

Napi::Value insertMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    ZeltIM::InsertedMessage values;
    values.conversationType = static_cast<int32_t>(a.u32(0));
    values.targetId = a.text(1);
    values.senderUserId = a.text(2);
    std::string object_name = a.text(3);
    std::string content = a.text(4);
    // Both callbacks are wrapped from arguments 5 and 6 without a type test.
    std::unique_ptr<ZCCallback> inserted = a.callback(5);
    std::unique_ptr<ZCCallback> failed = a.callback(6);
    // Argument 7 goes through number conversion: 2 or "2" means received, and anything else, a
    // missing argument included, means sent.
    values.direction = a.coerced_i32(7) == 2 ? ZeltIM::kMessageReceived : ZeltIM::kMessageSent;
    // A missing or non-integer status, such as 2.5, gives 0 here and 10 for the sent status below.
    values.receivedStatus = a.is_int(8) ? inserted_received_status(a.i32(8)) : 0;
    values.sentStatus = a.is_int(9) ? inserted_sent_status(a.i32(9)) : 10;
    // A fractional sent time is truncated; non-numbers give 0.
    values.sentTime = a.is_number(10) ? a.i64(10) : 0;
    // messageUid keeps InsertedMessage's default unless argument 11 is a string.
    if (a.is_string(11)) values.messageUid = a.text(11);
    // Arguments 12 and 13 (an integer and a text) have no stored field.
    if (a.conversion_failed()) return a.env().Undefined();

    ZeltIM::Message message =
        storage().insertMessage(values, messages().getMessageContentByObjNameForUnity(object_name, content));
    // A message id of 0 marks a failed insert; exactly one of the two callbacks is called,
    // synchronously, before the JSON is returned.
    if (message.messageId != 0) {
        inserted->call("insert success");
    } else {
        failed->call("insert error");
    }
    std::string json = message.serialize();
    ZeltIM::log_debug("nodewrapper", "inserted message is %s", json.c_str());
    return js_text(a, json);
}

Napi::Value getMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // A string argument looks the message up by uid; anything else must be a number, read as an
    // int32 id.
    if (a.is_string(0)) {
        std::string uid = a.text(0);
        if (a.conversion_failed()) return a.env().Undefined();
        return js_text(a, storage().getMessage(uid).serialize());
    }
    if (!a.need_number(0)) return a.refused();
    // A fractional id is truncated, so 4.9 reads message 4.
    return js_text(a, storage().getMessage(a.i32(0)).serialize());
}

Napi::Value getTheFirstUnreadMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    // Unlike most methods here, the type must be an exact int32, though it is then read through
    // u32.
    if (!a.need_int(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_text(a, storage().getTheFirstUnreadMessage(static_cast<int32_t>(a.u32(0)), target).serialize());
}

Napi::Value getHistoryMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_number(3) || !a.need_string(4) ||
        !a.need_bool(5)) {
        return a.refused();
    }
    std::string target = a.text(1);
    std::string object_name = a.text(4);
    if (a.conversion_failed()) return a.env().Undefined();
    // Storage takes the object name before arguments 2, 3 and 5, not in argument order.
    return message_list(a, storage().getHistoryMessages(static_cast<int32_t>(a.u32(0)), target, object_name,
                                                        a.i64(2), a.i32(3), a.boolean(5)));
}

Napi::Value getHistoryMessagesByObjectNames(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_number(3) || !a.need_array(4) ||
        !a.need_bool(5)) {
        return a.refused();
    }
    std::string target = a.text(1);
    // An element conversion may throw; texts stops there and the check below returns undefined.
    std::vector<std::string> names = a.texts(4);
    if (a.conversion_failed()) return a.env().Undefined();
    return message_list(a, storage().getHistoryMessagesByObjectNames(static_cast<int32_t>(a.u32(0)), target, names,
                                                                     a.i64(2), a.i32(3), a.boolean(5)));
}

Napi::Value getUnreadMentionedMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    return message_list(a, storage().getUnreadMentionedMessages(static_cast<int32_t>(a.u32(0)), target));
}

Napi::Value searchMessageByContent(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2) || !a.need_number(3) || !a.need_number(4) ||
        !a.need_number(5)) {
        return a.refused();
    }
    std::string target = a.text(1);
    std::string keyword = a.text(2);
    // Argument 6 is wrapped without a test and receives the results synchronously.
    std::unique_ptr<ZCCallback> done = a.callback(6);
    if (a.conversion_failed()) return a.env().Undefined();
    // The search leaves argument 5 as it came.
    int32_t number = static_cast<int32_t>(a.u32(5));
    std::vector<ZeltIM::Message> found =
        storage().searchMessageByContent(static_cast<int32_t>(a.u32(0)), target, keyword, a.i64(3), a.i32(4));
    // The callback gets the serialized list and argument 5 unchanged, and the method itself
    // returns undefined.
    done->call(ZeltIM::serializeMessageList(found), number);
    return a.env().Undefined();
}

Napi::Value deleteMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_array(0)) return a.refused();
    std::vector<int32_t> ids = a.ints(0);
    if (a.conversion_failed()) return a.env().Undefined();
    // Answers with 1 or 0 as a number, not a boolean.
    return js_zero_one(a, storage().deleteMessages(ids));
}

Napi::Value clearMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_zero_one(a, storage().clearMessages(static_cast<int32_t>(a.u32(0)), target));
}

Napi::Value setMessageReceivedStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_number(1)) return a.refused();
    // This method accepts 2.5 and truncates it to 2, while setMessageSentStatus below refuses
    // non-integers.
    return js_zero_one(a, storage().setMessageReceivedStatus(a.i32(0), a.i32(1)));
}

Napi::Value setMessageSentStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_int(0) || !a.need_int(1)) return a.refused();
    return js_zero_one(a, storage().setMessageSentStatus(a.i32(0), a.i32(1)));
}

Napi::Value setMessageContent(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_string(2)) return a.refused();
    // Here the content comes before the object name, the reverse of sendMessage's argument order.
    std::string content = a.text(1);
    std::string object_name = a.text(2);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_flag(a, storage().setMessageContent(a.i32(0), content, object_name));
}

Napi::Value registerMessageType(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_string(0) || !a.need_number(1)) return a.refused();
    std::string object_name = a.text(0);
    // A fractional flag below 1 reads as 0, so no fields are read.
    uint32_t flags = a.u32(1);
    // The searchable fields are read only with flags above 0 (a value that
    // is not an array gives none).
    std::vector<std::string> fields = flags > 0 ? a.texts(2) : std::vector<std::string>();
    if (a.conversion_failed()) return a.env().Undefined();
    // The flags are narrowed back to int32 for the module.
    messages().registerMessageType(object_name, static_cast<int32_t>(flags), fields);
    return a.env().Undefined();
}

Napi::Value registerCmdMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_array(0)) return a.refused();
    std::vector<std::string> names = a.texts(0);
    if (a.conversion_failed()) return a.env().Undefined();
    // Each name is logged before the whole list is registered.
    for (const std::string& name : names) ZeltIM::log_debug("ZCIMLog", "registerCmdMessage:%s", name.c_str());
    messages().registerCmdMessage(names);
    return a.env().Undefined();
}

Napi::Value setReceiptStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_string(3)) return a.refused();
    std::string target = a.text(1);
    std::string data = a.text(3);
    if (a.conversion_failed()) return a.env().Undefined();
    // Argument 2 passes through i64 and is then narrowed to 32 bits.
    return js_flag(a, storage().setReceiptStatus(static_cast<int32_t>(a.u32(0)), target,
                                                 static_cast<int32_t>(a.i64(2)), data));
}

Napi::Value updateMessageReceiptStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2)) return a.refused();
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // Argument 2 is used at its full 64-bit width here.
    return js_flag(a, storage().updateMessageReceiptStatus(static_cast<int32_t>(a.u32(0)), target, a.i64(2)));
}

Napi::Value updateReadReceiptRequestInfo(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_string(1)) return a.refused();
    std::string first = a.text(0);
    std::string second = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // Both texts are passed through in argument order.
    return js_flag(a, storage().updateReadReceiptRequestInfo(first, second));
}

}  // namespace ZeltIMLib
