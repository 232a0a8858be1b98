#include "imlib/binding/zc_callback.h"

#include "imlib/binding/binding_env.h"

namespace ZeltIMLib {

ZCCallback::ZCCallback(napi_env env, napi_value value) : env_(env) {
    napi_valuetype type = napi_undefined;
    if (value == nullptr || napi_typeof(env, value, &type) != napi_ok) return;
    if (type != napi_object && type != napi_function && type != napi_symbol) return;
    if (napi_create_reference(env, value, 1, &ref_) != napi_ok) ref_ = nullptr;
}

ZCCallback::~ZCCallback() {
    // After the environment's teardown its references are gone with it. A
    // result object dropped unrun by a closed loop may go on a client thread,
    // which must not call into the environment: its reference goes with it.
    if (ref_ != nullptr && BindingEnv::alive() && BindingEnv::current() == env_ &&
        std::this_thread::get_id() == script_thread_) {
        napi_delete_reference(env_, ref_);
    }
}

void ZCCallback::call_with(const std::vector<Arg>& args) const {
    if (ref_ == nullptr) return;
    // The function may replace or clear the listener slot that owns this
    // object, which then is gone when the call returns: only copies of its
    // members are used from the call on.
    const napi_env env = env_;
    napi_value fn = nullptr;
    if (napi_get_reference_value(env, ref_, &fn) != napi_ok || fn == nullptr) return;
    napi_valuetype type = napi_undefined;
    if (napi_typeof(env, fn, &type) != napi_ok || type != napi_function) return;
    napi_value receiver = nullptr;
    napi_get_null(env, &receiver);
    napi_value result = nullptr;
    napi_call_function(env, receiver, fn, args.size(), args.data(), &result);
    if (BindingEnv::in_method_call()) return;
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
        napi_value error = nullptr;
        if (napi_get_and_clear_last_exception(env, &error) == napi_ok) napi_fatal_exception(env, error);
    }
}

namespace {
// A handle scope for the values of one call.
class Scope {
public:
    explicit Scope(napi_env env) : env_(env) { napi_open_handle_scope(env, &scope_); }
    ~Scope() {
        if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    napi_env env_;
    napi_handle_scope scope_ = nullptr;
};
}  // namespace

void ZCCallback::call() const {
    if (!present()) return;
    Scope scope(env_);
    call_with({});
}

void ZCCallback::call(const std::string& text) const {
    if (!present()) return;
    Scope scope(env_);
    call_with({js_string(env_, text)});
}

void ZCCallback::call(int32_t value) const {
    if (!present()) return;
    Scope scope(env_);
    call_with({js_int(env_, value)});
}

void ZCCallback::call(const std::string& text, int32_t value) const {
    if (!present()) return;
    Scope scope(env_);
    call_with({js_string(env_, text), js_int(env_, value)});
}

void ZCCallback::call(const std::vector<std::string>& texts) const {
    if (!present()) return;
    Scope scope(env_);
    call_with({js_string_array(env_, texts)});
}

napi_value js_string(napi_env env, const std::string& text) {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &value);
    return value;
}

napi_value js_int(napi_env env, int32_t number) {
    napi_value value = nullptr;
    napi_create_int32(env, number, &value);
    return value;
}

napi_value js_bool(napi_env env, bool flag) {
    napi_value value = nullptr;
    napi_get_boolean(env, flag, &value);
    return value;
}

napi_value js_string_array(napi_env env, const std::vector<std::string>& texts) {
    napi_value array = nullptr;
    napi_create_array_with_length(env, texts.size(), &array);
    for (size_t i = 0; i < texts.size(); ++i) napi_set_element(env, array, static_cast<uint32_t>(i), js_string(env, texts[i]));
    return array;
}

}  // namespace ZeltIMLib
