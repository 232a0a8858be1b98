// Methods: the key-value store and the stored accounts.
#include "imlib/app/list_forms.h"
#include "imlib/app/storage_module.h"
#include "imlib/binding/method_support.h"
#include "imlib/binding/methods.h"

namespace ZeltIMLib {
namespace {
// Every store method reaches the one process-wide storage module through this accessor.
ZeltIM::StorageModule& storage() { return ZeltIM::StorageModule::instance(); }
}  // namespace

Napi::Value setStoreValue(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0) || !a.need_string(1)) return a.refused();
    std::string key = a.text(0);
    std::string value = a.text(1);
    if (a.conversion_failed()) return a.env().Undefined();
    // Unlike the server methods, this call answers synchronously, returning the store's result
    // directly.
    return js_flag(a, storage().setStoreValue(key, value));
}

Napi::Value getStoreValue(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    if (!a.need_string(0)) return a.refused();
    std::string key = a.text(0);
    if (a.conversion_failed()) return a.env().Undefined();
    return js_text(a, storage().getStoreValue(key));
}

Napi::Value searchValues(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Short);
    if (!a.need_string(0)) return a.refused();
    std::string text = a.text(0);
    // The function at argument 1 is taken before the conversion check and is called right here, on
    // this thread, with the matches serialized to text; nothing is queued.
    std::unique_ptr<ZCCallback> done = a.callback(1);
    if (a.conversion_failed()) return a.env().Undefined();
    done->call(ZeltIM::serializeStoreValueList(storage().searchValues(text)));
    return a.env().Undefined();
}

Napi::Value getAccounts(const Napi::CallbackInfo& info) {
    Args a(info, Refusal::Plain);
    // No argument is read; the stored accounts come back synchronously as serialized text.
    return js_text(a, ZeltIM::serializeAccountList(storage().getAccounts()));
}

}  // namespace ZeltIMLib
