// Start and end of the module's service to one Node.js environment.
#pragma once

#include <node_api.h>

namespace ZeltIMLib {

// Creates the environment's main loop and hands it to the application layer.
bool start_for_environment(napi_env env);
// The environment is being torn down (process end, worker terminated): no
// more events are handed to it, the client core's threads are stopped, and
// every script value the module holds is forgotten.
void shut_down_for_environment(napi_env env);

}  // namespace ZeltIMLib
