// RapidJSON helpers shared by every JSON form of this layer: parsing a whole
// text as one object, reading members with their type checks (a string, or an
// object kept as its compact text), and writing compact members in order.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>

namespace ZeltIM {
namespace json {

using Value = rapidjson::Value;
using Document = rapidjson::Document;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Parses the whole text; true only when it is one JSON object (trailing text
// or any other root makes it false).
bool parseObject(const std::string& text, Document* doc);

// The compact JSON text of a value.
std::string compact(const Value& value);

// How reading one member went.
enum class Read { missing, ok, wrong_type };

// A string member, or (when object_as_text) an object member kept as its
// compact text.
Read readText(const Value& object, const char* name, std::string* out, bool object_as_text = false);
// Integer members; a value outside the target's range counts as wrong type.
Read readInt(const Value& object, const char* name, int32_t* out);
Read readInt64(const Value& object, const char* name, int64_t* out);
// An unsigned 32-bit number, or a string of decimal digits within that range.
Read readUintOrDecimal(const Value& object, const char* name, uint32_t* out);
Read readBool(const Value& object, const char* name, bool* out);

// The member if present (null otherwise).
const Value* member(const Value& object, const char* name);

inline void key(Writer& w, const char* name) { w.Key(name); }
inline void string(Writer& w, const std::string& text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}
inline void member(Writer& w, const char* name, const std::string& text) {
    key(w, name);
    string(w, text);
}
inline void member(Writer& w, const char* name, int32_t value) {
    key(w, name);
    w.Int(value);
}
// Written only when the text is not empty, respectively the number above 0.
inline void memberWhenSet(Writer& w, const char* name, const std::string& text) {
    if (!text.empty()) member(w, name, text);
}
inline void memberWhenSet(Writer& w, const char* name, int32_t value) {
    if (value > 0) member(w, name, value);
}

inline std::string text(const rapidjson::StringBuffer& buffer) {
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace json
}  // namespace ZeltIM
