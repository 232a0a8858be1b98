// MD5 digests as lower-case hexadecimal text (account digest, link body digest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZeltCloud {

constexpr size_t kMd5HexLength = 32;

// The 32 lower-case hex characters of the MD5 of the bytes into `out` (no
// terminating zero); false when the digest cannot be computed.
bool md5_hex_into(const void* data, size_t length, char out[kMd5HexLength]);

// 32 lower-case hex characters of the MD5 of the bytes; empty when the digest
// cannot be computed.
std::string md5_hex(const void* data, size_t length);
inline std::string md5_hex(const std::string& text) { return md5_hex(text.data(), text.size()); }

}  // namespace ZeltCloud
