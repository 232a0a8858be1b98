// Methods: remote and chatroom history, and clearing remote history.
#include "imlib/app/message_module.h"
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"
#include "imlib/binding/result_objects.h"

namespace ZeltIMLib {
namespace {
ZeltIM::MessageModule& messages() { return ZeltIM::MessageModule::instance(); }
}  // namespace

Napi::Value getRemoteHistoryMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // All five leading arguments are required; argument 4 must be a function and receives the
    // result later.
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_number(3) || !a.need_function(4)) {
        return a.refused();
    }
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // Argument 5 is optional: any non-number, a missing one included, gives order 0.
    int32_t order = a.is_number(5) ? a.i32(5) : 0;
    // Ownership of the wrapped callback passes to the message module; the method itself returns
    // undefined at once.
    messages().getRemoteHistoryMessages(static_cast<int32_t>(a.u32(0)), target, a.i64(2), a.i32(3), order,
                                        std::make_unique<NodeGetRemoteHistoryMessageCallback>(a.callback(4)));
    return a.env().Undefined();
}

Napi::Value clearRemoteHistoryMessages(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // Unlike the other history methods, this one requires two functions, from arguments 3 and 4.
    if (!a.need_number(0) || !a.need_string(1) || !a.need_number(2) || !a.need_function(3) ||
        !a.need_function(4)) {
        return a.refused();
    }
    std::string target = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    messages().clearRemoteHistoryMessages(static_cast<int32_t>(a.u32(0)), target, a.i64(2),
                                          std::make_unique<NodeGeneralCallback>(a.callback(3), a.callback(4)));
    return a.env().Undefined();
}

Napi::Value getChatroomHistoryMessage(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_number(1) || !a.need_number(2) || !a.need_number(3) || !a.need_function(4)) {
        return a.refused();
    }
    std::string chatroom = a.text(0);
    if (a.conversion_failed()) return a.env().Undefined();
    // Arguments 2 and 3 pass need_number but are read as int32, so fractional values are
    // truncated.
    messages().getChatroomHistoryMessage(chatroom, a.i64(1), a.i32(2), a.i32(3),
                                         std::make_unique<NodeGetRemoteHistoryMessageCallback>(a.callback(4)));
    return a.env().Undefined();
}

}  // namespace ZeltIMLib
