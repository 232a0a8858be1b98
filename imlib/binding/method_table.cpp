#include "imlib/binding/binding_env.h"
#include "imlib/binding/methods.h"

namespace ZeltIMLib {
namespace {

using Handler = Napi::Value (*)(const Napi::CallbackInfo&);

// Every script call runs inside a MethodCall, so a script function it calls
// synchronously throws to the caller.
template <Handler handler>
Napi::Value call_handler(const Napi::CallbackInfo& info) {
    BindingEnv::MethodCall call;
    return handler(info);
}

struct Method {
    const char* name;
    Napi::Function::Callback callback;
};

#define ZELT_METHOD_ENTRY(name, handler) {#name, &call_handler<&handler>},
const Method kMethods[] = {ZELT_SCRIPT_METHODS(ZELT_METHOD_ENTRY)};
#undef ZELT_METHOD_ENTRY

}  // namespace

void install_methods(Napi::Env env, Napi::Object exports) {
    for (const Method& method : kMethods) {
        exports.Set(method.name, Napi::Function::New(env, method.callback, method.name));
    }
}

}  // namespace ZeltIMLib
