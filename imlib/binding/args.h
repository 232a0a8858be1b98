// Args: reads and checks the arguments of one script method call. Every test
// is made before any conversion, so a refused call has no effect; a failed
// test throws the method's TypeError once and the handler returns refused().
#pragma once

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imlib/binding/zc_callback.h"

namespace ZeltIMLib {

// How a method refuses a call.
enum class Refusal {
    CountAndType,  // "Wrong string of arguments" / "Wrong arguments", with a return value
    Plain,         // "Wrong string of arguments"
    Short,         // "Wrong arguments"
};

class Args {
public:
    Args(const Napi::CallbackInfo& info, Refusal style);

    // ---- tests: false (and the TypeError thrown) when the test fails ----
    bool need_count(size_t count);  // at least `count` arguments
    bool need_number(size_t i);
    bool need_int(size_t i);  // a number with an int32 value
    bool need_string(size_t i);
    bool need_bool(size_t i);
    bool need_array(size_t i);
    bool need_function(size_t i);
    // Throws `message` as a TypeError (a method's own refusal).
    void refuse(const char* message);
    // What a refused handler returns.
    Napi::Value refused() const;

    // ---- what is there ----
    size_t length() const { return info_.Length(); }
    Napi::Value at(size_t i) const { return info_[i]; }
    bool is_number(size_t i) const { return at(i).IsNumber(); }
    bool is_int(size_t i) const;
    bool is_string(size_t i) const { return at(i).IsString(); }
    bool is_bool(size_t i) const { return at(i).IsBoolean(); }
    bool is_array(size_t i) const { return at(i).IsArray(); }

    // ---- conversions (after the tests) ----
    // The text of the value's string conversion, UTF-8 (undefined gives "undefined").
    std::string text(size_t i) const;
    uint32_t u32(size_t i) const;
    int32_t i32(size_t i) const;
    // Any value through its number conversion, as a signed 32-bit integer
    // (arguments that are read without a test; undefined gives 0).
    int32_t coerced_i32(size_t i) const;
    // A double truncated to a signed 64-bit value (non-finite values give 0).
    int64_t i64(size_t i) const;
    bool boolean(size_t i) const;
    // Read only when present and a boolean, else `fallback`.
    bool opt_bool(size_t i, bool fallback) const;
    std::vector<std::string> texts(size_t i) const;
    std::vector<int32_t> ints(size_t i) const;
    std::unique_ptr<ZCCallback> callback(size_t i) const;

    // True when a conversion threw (for example a symbol as text); the
    // handler then returns without calling the application layer.
    bool conversion_failed() const;

    Napi::Env env() const { return info_.Env(); }

private:
    bool fail(bool count_test);

    const Napi::CallbackInfo& info_;
    Refusal style_;
    bool refused_ = false;
    bool count_refusal_ = false;
};

}  // namespace ZeltIMLib
