// Methods: initialisation, connection, listener slots, logging.
#include "imlib/app/message_module.h"
#include "imlib/app/storage_module.h"
#include "imlib/app/zelt_im_lib.h"
#include "imlib/binding/listener_slots.h"
#include "imlib/binding/method_support.h"
#include "imlib/binding/node_main_loop.h"
#include "imlib/binding/methods.h"
#include "imlib/binding/zc_listeners.h"
#include "imlib/core/client.h"

namespace ZeltIMLib {
namespace {
// The application debug level (and the client core's log level with it).
void set_debug_level(int32_t level) { ZeltIM::MessageModule::instance().setDebugLevel(level); }
}  // namespace

Napi::Value initWithAppkey(const Napi::CallbackInfo& info) {
    // CountAndType style: a refusal throws and also returns a string that names a count or a type
    // problem.
    Args a(info, Refusal::CountAndType);
    if (!a.need_count(1) || !a.need_string(0)) return a.refused();
    std::string app_key = a.text(0);
    // Argument 1 is read only when present; an explicit undefined there becomes the text
    // "undefined".
    std::string extra = a.length() > 1 ? a.text(1) : std::string();
    if (a.conversion_failed()) return a.env().Undefined();
    ZeltIM::ZeltIMLib::instance().init(app_key, extra);
    // Each successful call sets the debug level to 2 after init.
    set_debug_level(2);
    register_listeners_once();
    return a.env().Undefined();
}

Napi::Value connectWithToken(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::CountAndType);
    // All four leading arguments must be strings; fewer than four is a count refusal.
    if (!a.need_count(4) || !a.need_string(0) || !a.need_string(1) || !a.need_string(2) || !a.need_string(3)) {
        return a.refused();
    }
    std::string token = a.text(0);
    std::string user_id = a.text(1);
    // "a,b" gives two servers, and an empty text gives one empty server.
    std::vector<std::string> servers = split_at_commas(a.text(2));
    std::string channel_text = a.text(3);
    // For these optional flags, anything but a boolean falls back to true, false and false
    // respectively.
    bool pull_accounts = a.opt_bool(4, true);
    bool pull_settings = a.opt_bool(5, false);
    bool channel_flag = a.opt_bool(6, false);
    if (a.conversion_failed()) return a.env().Undefined();
    // The event loop waits for the connection from now on; the statuses
    // that follow decide how long (see the connection-status listener).
    if (!token.empty()) {
        if (auto loop = node_main_loop()) loop->set_connection_alive(true);
    }
    // The flags travel to the library as 1 or 0.
    ZeltIM::ZeltIMLib::instance().connect(token, user_id, servers, pull_accounts ? 1 : 0, pull_settings ? 1 : 0,
                                          channel_text, channel_flag ? 1 : 0);
    return a.env().Undefined();
}

Napi::Value disconnect(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_bool(0)) return a.refused();
    // Only a real boolean is accepted; true passes 1.
    ZeltIM::ZeltIMLib::instance().disconnect(a.boolean(0) ? 1 : 0);
    return a.env().Undefined();
}

Napi::Value getConnectionStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // No arguments are tested, and extra ones are ignored.
    return js_number(a, ZeltIM::ZeltIMLib::instance().getConnectionStatus());
}

Napi::Value getDeltaTime(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return js_number(a, static_cast<double>(ZeltCloud::ZCloudClient::deltatime()));
}

Napi::Value setEnvironment(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_bool(0)) return a.refused();
    // The boolean is passed straight to the client core's environment switch.
    ZeltCloud::ZCloudClient::set_environment(a.boolean(0));
    return a.env().Undefined();
}

Napi::Value setDebugLevel(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // The arguments are ignored: the level is always set to 0.
    set_debug_level(0);
    return a.env().Undefined();
}

Napi::Value setDeviceId(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0)) return a.refused();
    std::string device_id = a.text(0);
    if (a.conversion_failed()) return a.env().Undefined();
    ZeltIM::ZeltIMLib::instance().setDeviceId(device_id);
    return a.env().Undefined();
}

Napi::Value clearData(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return js_flag(a, ZeltIM::StorageModule::instance().clearData());
}

namespace {
// Replaces a listener slot: the old function is released first; no argument
// (or, for the log slot, anything but a function) leaves the slot empty.
Napi::Value set_listener(const Napi::CallbackInfo& info, Slot slot, bool functions_only) {
    Args a(info, Refusal::Plain);
    // Emptying the slot first means a call without a usable function leaves it empty rather than
    // keeping the old one.
    set_slot_function(slot, nullptr);
    if (a.length() == 0) return a.env().Undefined();
    // Only the log slot demands a function; the other slots wrap whatever argument 0 is.
    if (functions_only && !a.at(0).IsFunction()) return a.env().Undefined();
    set_slot_function(slot, a.callback(0));
    return a.env().Undefined();
}
}  // namespace

Napi::Value setConnectionStatusListener(const Napi::CallbackInfo& info) {
    return set_listener(info, Slot::ConnectionStatus, false);
}

Napi::Value setOnReceiveMessageListener(const Napi::CallbackInfo& info) {
    return set_listener(info, Slot::ReceiveMessage, false);
}

Napi::Value setOnReceiveStatusListener(const Napi::CallbackInfo& info) {
    return set_listener(info, Slot::ReceiveStatus, false);
}

Napi::Value setLogListener(const Napi::CallbackInfo& info) { return set_listener(info, Slot::Log, true); }

}  // namespace ZeltIMLib
