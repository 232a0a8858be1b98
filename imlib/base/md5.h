// MD5 digests as lower-case hexadecimal text (account digest, link body digest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZeltCloud {

// 32 lower-case hex characters of the MD5 of the bytes.
std::string md5_hex(const void* data, size_t length);
inline std::string md5_hex(const std::string& text) { return md5_hex(text.data(), text.size()); }

}  // namespace ZeltCloud
