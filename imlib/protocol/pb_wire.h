// The pieces of the protobuf wire format that requests are written with:
// base-128 varints, field keys and length-delimited values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZeltCloud {

// Wire types of a field key.
constexpr uint32_t kPbVarint = 0;
constexpr uint32_t kPbLengthDelimited = 2;

// Appends a base-128 varint.
inline void append_pb_varint(std::string* out, uint64_t v) {
    while (v >= 0x80) {
        out->push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out->push_back(static_cast<char>(v));
}

inline void append_pb_key(std::string* out, int number, uint32_t wire_type) {
    append_pb_varint(out, static_cast<uint64_t>(number) << 3 | wire_type);
}

// A length-delimited field (string, bytes): key, length, bytes.
inline void append_pb_bytes(std::string* out, int number, const char* bytes, size_t length) {
    append_pb_key(out, number, kPbLengthDelimited);
    append_pb_varint(out, length);
    out->append(bytes, length);
}

// An int32 or int64 field: negative values take ten bytes, as the wire
// format sign-extends every signed integer to 64 bits.
inline void append_pb_int(std::string* out, int number, int64_t value) {
    append_pb_key(out, number, kPbVarint);
    append_pb_varint(out, static_cast<uint64_t>(value));
}

}  // namespace ZeltCloud
