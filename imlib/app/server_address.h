// Server addresses as the script side gives them: a host and a port joined
// by ":" ("im.example.org:8443", "[::1]:9000"), written "tls://host:port"
// for a link over TLS.
#pragma once

#include <string>

#include "imlib/core/connect_options.h"

namespace ZeltIM {

// Splits at the last ":": the host before it (an IPv6 literal's brackets
// removed), the port from the leading decimal digits after it. No ":" gives
// an empty host and port 0; a port above 65535 gives port 0. A leading
// "tls://" (ASCII case ignored) is removed and marks the entry as TLS.
ZeltCloud::ServerEntry parse_server_address(const std::string& text);

}  // namespace ZeltIM
