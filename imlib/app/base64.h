// Base64 coding of media thumbnails: standard alphabet, "=" padding, no line
// breaks. Decoding stops at the first "=" or at the first character outside
// the alphabet and keeps the bytes decoded so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZeltIM {

std::string base64Encode(const uint8_t* data, size_t size);
inline std::string base64Encode(const std::vector<uint8_t>& bytes) {
    return base64Encode(bytes.data(), bytes.size());
}
std::vector<uint8_t> base64Decode(const std::string& text);

}  // namespace ZeltIM
