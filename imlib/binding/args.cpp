/*
 * Reads and checks one script call's arguments. The need_ tests short-circuit on the first
 * failure: fail throws a single TypeError worded by the Refusal style and latches refused_, so
 * every later test returns false without throwing again. Handlers chain the tests with || and
 * return refused() when one fails. The conversions then read the checked values; text,
 * coerced_i32, texts and ints go through script conversions that may throw, and conversion_failed
 * reports that through the pending exception.
 */
#include "imlib/binding/args.h"

#include <cmath>

namespace ZeltIMLib {

Args::Args(const Napi::CallbackInfo& info, Refusal style) : info_(info), style_(style) {}

// Always returns false so it can end a `test || fail(...)` chain; only the first call throws and
// records whether a count test failed.
bool Args::fail(bool count_test) {
    if (refused_) return false;
    refused_ = true;
    count_refusal_ = count_test;
    const char* message = "Wrong string of arguments";
    // Short always says "Wrong arguments", and CountAndType says it only for type failures; Plain,
    // and count failures under CountAndType, keep the longer text.
    if (style_ == Refusal::Short || (style_ == Refusal::CountAndType && !count_test)) message = "Wrong arguments";
    Napi::TypeError::New(env(), message).ThrowAsJavaScriptException();
    return false;
}

void Args::refuse(const char* message) {
    if (refused_) return;
    refused_ = true;
    Napi::TypeError::New(env(), message).ThrowAsJavaScriptException();
}

Napi::Value Args::refused() const {
    // refuse leaves count_refusal_ false, so a CountAndType method refused that way returns
    // "parameter type invalid".
    if (style_ == Refusal::CountAndType && refused_) {
        return Napi::String::New(env(), count_refusal_ ? "parameter count invalid" : "parameter type invalid");
    }
    return env().Undefined();
}

bool Args::need_count(size_t count) { return !refused_ && (length() >= count || fail(true)); }
bool Args::need_number(size_t i) { return !refused_ && (is_number(i) || fail(false)); }
bool Args::need_int(size_t i) { return !refused_ && (is_int(i) || fail(false)); }
bool Args::need_string(size_t i) { return !refused_ && (is_string(i) || fail(false)); }
bool Args::need_bool(size_t i) { return !refused_ && (is_bool(i) || fail(false)); }
bool Args::need_array(size_t i) { return !refused_ && (is_array(i) || fail(false)); }
bool Args::need_function(size_t i) { return !refused_ && (at(i).IsFunction() || fail(false)); }

bool Args::is_int(size_t i) const {
    if (!is_number(i)) return false;
    double value = at(i).As<Napi::Number>().DoubleValue();
    // 3.0 passes; 3.5 fails the trunc test, 2147483648 fails the range, NaN and Infinity fail
    // isfinite, and -0 fails the signbit test.
    return std::isfinite(value) && value == std::trunc(value) && value >= INT32_MIN && value <= INT32_MAX &&
           !(value == 0 && std::signbit(value));
}

std::string Args::text(size_t i) const {
    Napi::String converted = at(i).ToString();
    // An empty handle means the conversion threw; the exception stays pending for
    // conversion_failed.
    if (converted.IsEmpty()) return std::string();
    return converted.Utf8Value();
}

uint32_t Args::u32(size_t i) const { return at(i).As<Napi::Number>().Uint32Value(); }

int32_t Args::i32(size_t i) const { return at(i).As<Napi::Number>().Int32Value(); }

int32_t Args::coerced_i32(size_t i) const {
    Napi::Number converted = at(i).ToNumber();
    if (converted.IsEmpty()) return 0;
    return converted.Int32Value();
}

int64_t Args::i64(size_t i) const { return at(i).As<Napi::Number>().Int64Value(); }

bool Args::boolean(size_t i) const { return at(i).As<Napi::Boolean>().Value(); }

bool Args::opt_bool(size_t i, bool fallback) const { return is_bool(i) ? boolean(i) : fallback; }

std::vector<std::string> Args::texts(size_t i) const {
    std::vector<std::string> out;
    if (!is_array(i)) return out;
    Napi::Array array = at(i).As<Napi::Array>();
    uint32_t count = array.Length();
    out.reserve(count);
    // Stops at the first element whose conversion throws, keeping the texts before it.
    for (uint32_t k = 0; k < count; ++k) {
        Napi::String converted = array.Get(k).ToString();
        if (converted.IsEmpty()) break;  // the conversion threw
        out.push_back(converted.Utf8Value());
    }
    return out;
}

std::vector<int32_t> Args::ints(size_t i) const {
    std::vector<int32_t> out;
    if (!is_array(i)) return out;
    Napi::Array array = at(i).As<Napi::Array>();
    uint32_t count = array.Length();
    out.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        Napi::Number converted = array.Get(k).ToNumber();
        if (converted.IsEmpty()) break;
        out.push_back(converted.Int32Value());
    }
    return out;
}

std::unique_ptr<ZCCallback> Args::callback(size_t i) const { return std::make_unique<ZCCallback>(env(), at(i)); }

bool Args::conversion_failed() const { return env().IsExceptionPending(); }

}  // namespace ZeltIMLib
