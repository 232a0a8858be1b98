// The body digest of PUBLISH and QUERY: the 8-byte slot at the start of the
// body receives characters 16 to 23 of the lower-case hex MD5 of every body
// byte but the last 8 (computed while the slot is still zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZeltCloud {

constexpr size_t kDigestSlotLength = 8;

// The 8 characters for a body whose slot is zero.
std::string body_digest(const uint8_t* body, size_t length);

// Writes the digest into the slot. A body shorter than the slot logs
// "P-reason-C;;;buffer;;;overflow" and returns false.
bool write_body_digest(uint8_t* body, size_t length);

}  // namespace ZeltCloud
