// Helpers shared by the method handlers: return values and the split of a
// server list.
#pragma once

#include <napi.h>

#include <string>
#include <vector>

#include "imlib/binding/args.h"

namespace ZeltIMLib {

inline Napi::Value js_text(const Args& a, const std::string& text) { return Napi::String::New(a.env(), text); }
inline Napi::Value js_flag(const Args& a, bool flag) { return Napi::Boolean::New(a.env(), flag); }
inline Napi::Value js_number(const Args& a, double value) { return Napi::Number::New(a.env(), value); }
// 0 or 1 as a number (methods whose result is numeric, not boolean).
inline Napi::Value js_zero_one(const Args& a, bool flag) { return Napi::Number::New(a.env(), flag ? 1 : 0); }

// Pieces of `text` between the commas, in order (an empty text gives one empty piece).
std::vector<std::string> split_at_commas(const std::string& text);

}  // namespace ZeltIMLib
