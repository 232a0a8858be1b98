// The one Node.js environment the module serves in this process. The client
// core is process-wide, so a second environment (a worker thread) is refused
// while the first one uses the module; once that environment is torn down no
// script value of it may be touched again.
#pragma once

#include <node_api.h>

namespace ZeltIMLib {

class BindingEnv {
public:
    // Claims the process for env. False when another living environment holds it.
    static bool claim(napi_env env);
    // The environment is being torn down: from now on no Node-API call is made.
    static void release(napi_env env);
    // The serving environment, or null before load and after teardown.
    static napi_env current();
    // True while the serving environment lives (checked by destructors that
    // may run on other threads once the environment is gone).
    static bool alive();

    // Script-call depth: a script function called from inside a method call
    // lets its exception reach the caller; one called from a posted event
    // reports it as an uncaught exception.
    static bool in_method_call();
    class MethodCall {
    public:
        MethodCall();
        ~MethodCall();
        MethodCall(const MethodCall&) = delete;
        MethodCall& operator=(const MethodCall&) = delete;
    };
};

}  // namespace ZeltIMLib
