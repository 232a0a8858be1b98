// Methods: the key-value store and the stored accounts.
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"

namespace ZeltIMLib {

Napi::Value setStoreValue(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_string(1)) return a.refused();
    return unavailable(a, "setStoreValue");
}

Napi::Value getStoreValue(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0)) return a.refused();
    return unavailable(a, "getStoreValue");
}

Napi::Value searchValues(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_string(0)) return a.refused();
    return unavailable(a, "searchValues");
}

Napi::Value getAccounts(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    return unavailable(a, "getAccounts");
}

}  // namespace ZeltIMLib
