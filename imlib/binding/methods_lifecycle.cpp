// Methods: initialisation, connection, listener slots, logging.
#include "imlib/binding/listener_slots.h"
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"
#include "imlib/binding/zc_listeners.h"
#include "imlib/core/client.h"

namespace ZeltIMLib {

Napi::Value initWithAppkey(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::CountAndType);
    if (!a.need_count(1) || !a.need_string(0)) return a.refused();
    std::string app_key = a.text(0);
    std::string extra = a.length() > 1 ? a.text(1) : std::string();
    if (a.conversion_failed()) return a.env().Undefined();
    return unavailable(a, "initWithAppkey");
}

Napi::Value connectWithToken(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::CountAndType);
    if (!a.need_count(4) || !a.need_string(0) || !a.need_string(1) || !a.need_string(2) || !a.need_string(3)) {
        return a.refused();
    }
    std::string token = a.text(0);
    std::string user_id = a.text(1);
    std::vector<std::string> servers = split_at_commas(a.text(2));
    std::string channel_text = a.text(3);
    bool pull_accounts = a.opt_bool(4, true);
    bool pull_settings = a.opt_bool(5, false);
    bool channel_flag = a.opt_bool(6, false);
    (void)pull_accounts;
    (void)pull_settings;
    (void)channel_flag;
    return unavailable(a, "connectWithToken");
}

Napi::Value disconnect(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_bool(0)) return a.refused();
    return unavailable(a, "disconnect");
}

Napi::Value getConnectionStatus(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "getConnectionStatus");
}

Napi::Value getDeltaTime(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return js_number(a, static_cast<double>(ZeltCloud::ZCloudClient::deltatime()));
}

Napi::Value setEnvironment(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_bool(0)) return a.refused();
    ZeltCloud::ZCloudClient::set_environment(a.boolean(0));
    return a.env().Undefined();
}

Napi::Value setDebugLevel(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "setDebugLevel");
}

Napi::Value setDeviceId(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0)) return a.refused();
    return unavailable(a, "setDeviceId");
}

Napi::Value clearData(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "clearData");
}

namespace {
// Replaces a listener slot: the old function is released first; no argument
// (or, for the log slot, anything but a function) leaves the slot empty.
Napi::Value set_listener(const Napi::CallbackInfo& info, Slot slot, bool functions_only) {
    Args a(info, Refusal::Plain);
    set_slot_function(slot, nullptr);
    if (a.length() == 0) return a.env().Undefined();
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
