/*
 * Small helpers over rapidjson. They parse text as an object, write a value compactly, and read
 * typed members. Each reader tells a missing member apart from one of the wrong type, and it
 * writes its output only when it returns ok, so a caller's default survives a failed read.
 */
#include "imlib/app/json_text.h"

#include <limits>

namespace ZeltIM {
namespace json {

bool parseObject(const std::string& text, Document* doc) {
    // The length is passed in, so parsing does not depend on a terminating zero byte.
    doc->Parse(text.data(), text.size());
    // Valid JSON that is not an object, such as an array or a number, counts as a failure.
    return !doc->HasParseError() && doc->IsObject();
}

std::string compact(const Value& value) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    value.Accept(writer);
    return text(buffer);
}

const Value* member(const Value& object, const char* name) {
    // A non-object gives null rather than being handed to FindMember, which expects an object.
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

Read readText(const Value& object, const char* name, std::string* out, bool object_as_text) {
    const Value* v = member(object, name);
    if (!v) return Read::missing;
    if (v->IsString()) {
        out->assign(v->GetString(), v->GetStringLength());
        return Read::ok;
    }
    // With object_as_text, an object member is read as its compact JSON text, so {"a": 1} becomes
    // {"a":1}.
    if (object_as_text && v->IsObject()) {
        *out = compact(*v);
        return Read::ok;
    }
    return Read::wrong_type;
}

Read readInt(const Value& object, const char* name, int32_t* out) {
    const Value* v = member(object, name);
    if (!v) return Read::missing;
    // IsInt is false for non-integers and for numbers outside int32, so both 3.5 and 3000000000
    // are wrong_type.
    if (!v->IsInt()) return Read::wrong_type;
    *out = v->GetInt();
    return Read::ok;
}

Read readInt64(const Value& object, const char* name, int64_t* out) {
    const Value* v = member(object, name);
    if (!v) return Read::missing;
    if (!v->IsInt64()) return Read::wrong_type;
    *out = v->GetInt64();
    return Read::ok;
}

Read readUintOrDecimal(const Value& object, const char* name, uint32_t* out) {
    const Value* v = member(object, name);
    if (!v) return Read::missing;
    if (v->IsUint()) {
        *out = v->GetUint();
        return Read::ok;
    }
    // Besides a JSON unsigned number, a non-empty string of decimal digits only is accepted;
    // signs, spaces and the empty string are wrong_type.
    if (!v->IsString() || v->GetStringLength() == 0) return Read::wrong_type;
    uint64_t value = 0;
    const char* s = v->GetString();
    for (rapidjson::SizeType i = 0; i < v->GetStringLength(); ++i) {
        if (s[i] < '0' || s[i] > '9') return Read::wrong_type;
        value = value * 10 + uint64_t(s[i] - '0');
        // The check runs after each digit in 64 bits, so the value cannot wrap before it:
        // "4294967295" reads, while "4294967296" is wrong_type.
        if (value > std::numeric_limits<uint32_t>::max()) return Read::wrong_type;
    }
    *out = static_cast<uint32_t>(value);
    return Read::ok;
}

Read readBool(const Value& object, const char* name, bool* out) {
    const Value* v = member(object, name);
    if (!v) return Read::missing;
    // Only true and false count, so 0 and 1 are wrong_type.
    if (!v->IsBool()) return Read::wrong_type;
    *out = v->GetBool();
    return Read::ok;
}

}  // namespace json
}  // namespace ZeltIM
