/*
 * Routes the application layer's events into the script: each handler looks up its slot's function
 * and, inside a handle scope, calls it with the event's values converted to script values. The
 * four listener objects are process-wide statics that register_listeners_once adds to the façade,
 * and its flag makes a second call add nothing. A connection change also tells the main loop
 * whether to keep running. Send outcomes are matched by the message's send sequence: a reserved
 * event leaves the pending entry in place, while success or error takes it out.
 */
#include "imlib/binding/zc_listeners.h"

#include "imlib/app/message.h"
#include "imlib/app/zelt_im_lib.h"
#include "imlib/binding/listener_slots.h"
#include "imlib/binding/node_main_loop.h"
#include "imlib/binding/pending_sends.h"

namespace ZeltIMLib {
namespace {

// Opens a handle scope for the values of one event.
class EventScope {
public:
    explicit EventScope(napi_env env) : env_(env) { napi_open_handle_scope(env, &scope_); }
    ~EventScope() {
        if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    napi_env env_;
    napi_handle_scope scope_ = nullptr;
};

ZCConnectionStatusListener g_status_listener;
ZCMessageListener g_message_listener;
ZCUserStatusListener g_user_status_listener;
ZCLogInfoListener g_log_listener;
bool g_registered = false;

}  // namespace

// Any code not listed counts as keeping the loop alive, so an unknown status keeps the loop
// running rather than letting it end.
bool status_keeps_loop_alive(int32_t status) {
    switch (status) {
        // Disconnected for good: nothing happens until the script connects again.
        case 6: case 8: case 9: case 11: case 12: case 13:
        case 30010: case 30011: case 30015: case 30018: case 31004: case 31023:
            return false;
        default:
            return true;
    }
}

void ZCConnectionStatusListener::onConnectionStatusChanged(int32_t status, const std::string& message) {
    // The loop's liveness is updated whether or not the script has set a status function.
    if (auto loop = node_main_loop()) loop->set_connection_alive(status_keeps_loop_alive(status));
    const ZCCallback* fn = slot_function(Slot::ConnectionStatus);
    if (!fn) return;
    EventScope scope(fn->env());
    fn->call_with({js_int(fn->env(), status), js_string(fn->env(), message)});
}

void ZCMessageListener::onMessageReceived(const ZeltIM::Message& message, int32_t left, uint8_t flag1,
                                          uint8_t flag2) {
    const ZCCallback* fn = slot_function(Slot::ReceiveMessage);
    if (!fn) return;
    napi_env env = fn->env();
    EventScope scope(env);
    fn->call_with({js_string(env, message.serialize()), js_int(env, left), js_bool(env, flag1 != 0),
                   js_bool(env, flag2 != 0)});
}

void ZCMessageListener::onReserved(const ZeltIM::Message& message, int32_t value) {
    // find, not take: the entry stays for the same send's later success or error.
    const PendingSend* entry = PendingSends::find(message.sendSequence);
    if (entry && entry->first) entry->first->call(message.serialize(), value);
}

void ZCMessageListener::onSendSuccess(const ZeltIM::Message& message, int32_t code) {
    // take removes the entry, so a second outcome for the same sequence finds nothing and calls
    // nothing.
    std::unique_ptr<PendingSend> entry = PendingSends::take(message.sendSequence);
    if (entry && entry->success) entry->success->call(message.serialize(), code);
}

void ZCMessageListener::onSendError(const ZeltIM::Message& message, int32_t code) {
    std::unique_ptr<PendingSend> entry = PendingSends::take(message.sendSequence);
    if (entry && entry->error) entry->error->call(message.serialize(), code);
}

void ZCUserStatusListener::onUserStatus(const std::string& user_id, const std::string& status) {
    const ZCCallback* fn = slot_function(Slot::ReceiveStatus);
    if (!fn) return;
    EventScope scope(fn->env());
    fn->call_with({js_string(fn->env(), user_id), js_string(fn->env(), status)});
}

void ZCLogInfoListener::onLogLine(std::string line, int32_t flag) {
    const ZCCallback* fn = slot_function(Slot::Log);
    // The flag passes through uint8_t, so only its low 8 bits reach the script (0x1FF arrives as
    // 255). No EventScope is needed here because this call overload opens its own handle scope.
    if (fn) fn->call(line, static_cast<int32_t>(static_cast<uint8_t>(flag)));
}

void register_listeners_once() {
    if (g_registered) return;
    g_registered = true;
    ZeltIM::ZeltIMLib& facade = ZeltIM::ZeltIMLib::instance();
    facade.addConnectionStatusListener(&g_status_listener);
    facade.addMessageListener(&g_message_listener);
    facade.addUserStatusListener(&g_user_status_listener);
    facade.addLogInfoListener(&g_log_listener);
}

}  // namespace ZeltIMLib
