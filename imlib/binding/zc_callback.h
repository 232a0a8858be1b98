// ZCCallback: a strong reference to one script value (normally a function)
// that the binding keeps for a later call, released with the object. Every
// call is made with the receiver null on the script thread.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ZeltIMLib {

class ZCCallback {
public:
    // Any value is accepted; undefined, null and other values that cannot be
    // held (numbers, strings, booleans) make an empty callback.
    ZCCallback(napi_env env, napi_value value);
    virtual ~ZCCallback();
    ZCCallback(const ZCCallback&) = delete;
    ZCCallback& operator=(const ZCCallback&) = delete;

    // False when there is nothing to call.
    bool present() const { return ref_ != nullptr; }

    void call() const;
    void call(const std::string& text) const;
    void call(int32_t value) const;
    void call(const std::string& text, int32_t value) const;
    void call(const std::vector<std::string>& texts) const;

    // One argument of a call, built on the script thread just before it.
    using Arg = napi_value;
    // Calls the held function with the given arguments. A held value that is
    // not a function is not called. An exception thrown by the function
    // reaches the running method's caller, or, when no method is running (a
    // posted event), becomes an uncaught exception of the environment.
    void call_with(const std::vector<Arg>& args) const;
    napi_env env() const { return env_; }

private:
    napi_env env_;
    napi_ref ref_ = nullptr;
    std::thread::id script_thread_ = std::this_thread::get_id();
};

// Argument builders for call_with (script thread, inside a handle scope).
napi_value js_string(napi_env env, const std::string& text);
napi_value js_int(napi_env env, int32_t value);
napi_value js_bool(napi_env env, bool value);
napi_value js_string_array(napi_env env, const std::vector<std::string>& texts);

}  // namespace ZeltIMLib
