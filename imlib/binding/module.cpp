// Registration of the native module "ZeltIMLib" with Node.js.
#include <napi.h>

#include "imlib/binding/binding_env.h"
#include "imlib/binding/methods.h"
#include "imlib/binding/shutdown.h"

namespace ZeltIMLib {
namespace {

// The environment passed at registration comes back as the hook argument.
void on_environment_teardown(void* arg) { shut_down_for_environment(static_cast<napi_env>(arg)); }

Napi::Object init_module(Napi::Env env, Napi::Object exports) {
    // A repeated load in the environment that already serves only installs the methods again, with
    // no second claim or start.
    if (BindingEnv::current() == env) {
        install_methods(env, exports);
        return exports;
    }
    // The claim fails while another environment holds the binding; the error is thrown and the
    // exports are returned without any methods.
    if (!BindingEnv::claim(env)) {
        Napi::Error::New(env,
                         "ZeltIMLib is already in use by another Node.js environment of this process "
                         "(it keeps one client per process); load it in one thread only")
            .ThrowAsJavaScriptException();
        return exports;
    }
    if (!start_for_environment(env)) {
        // Releasing the claim lets a later load try again.
        BindingEnv::release(env);
        Napi::Error::New(env, "ZeltIMLib could not set up its event hand-over").ThrowAsJavaScriptException();
        return exports;
    }
    // Registered after the thread-safe function, so it runs before the
    // environment tears that function down.
    napi_add_env_cleanup_hook(env, &on_environment_teardown, static_cast<napi_env>(env));
    install_methods(env, exports);
    return exports;
}

}  // namespace
}  // namespace ZeltIMLib

namespace {
// Forwards to the namespaced initializer so that NODE_API_MODULE has a plain function to register.
Napi::Object zelt_init_module(Napi::Env env, Napi::Object exports) { return ZeltIMLib::init_module(env, exports); }
}  // namespace

NODE_API_MODULE(ZeltIMLib, zelt_init_module)
