// Package addresses: the scheme check and the re-encoding of an address text
// (in the locale's character set) into the form sent to the server.
#pragma once

#include <string>

namespace ZeltUpdate {

// True when the address uses http:// or https:// (scheme case ignored).
bool is_http_address(const std::string& address);

// Converts the address to UTF-8 and percent-encodes it: a space becomes "+",
// letters, digits and the characters =!~*'()/.:-,% are kept (so an address
// that is already encoded passes unchanged), every other byte becomes "%XX"
// with upper-case hexadecimal digits.
std::string encode_address(const std::string& address);

}  // namespace ZeltUpdate
