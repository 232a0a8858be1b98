// The handlers of the script methods (one per distinct method, see
// method_list.h), grouped in files by subject.
#pragma once

#include <napi.h>

#include "imlib/binding/method_list.h"

namespace ZeltIMLib {

#define ZELT_DECLARE_HANDLER(name, handler) Napi::Value handler(const Napi::CallbackInfo& info);
ZELT_SCRIPT_METHODS(ZELT_DECLARE_HANDLER)
#undef ZELT_DECLARE_HANDLER

// Installs every method on exports, in order, each a function named after it.
void install_methods(Napi::Env env, Napi::Object exports);

}  // namespace ZeltIMLib
