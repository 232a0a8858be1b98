// The connection status numbers of the connectivity module and the rules
// that move between them: which status a result code gives, which statuses
// hold against connection events, and when an automatic attempt is allowed.
#pragma once

#include <cstdint>

namespace ZeltIM {

enum ConnectionStatus : int32_t {
    kStatusConnected = 0,
    kStatusNetworkUnavailable = 1,       // code 30002
    kStatusKickedOff = 6,                // code 31010
    kStatusServerInvalid = 8,            // codes 31006, 32061
    kStatusRefused = 9,                  // codes 31001-31003, 31005, 31007, 31008
    kStatusConnecting = 10,
    kStatusUnavailable = 11,             // the start value and every other code
    kStatusDisconnected = 12,            // the user asked to disconnect
    kStatusTokenIncorrect = 13,          // codes 31009, 31011
    kStatusLinkLost = 30011,
    kStatusUserRefused = 31004,
};

// The status a non-zero result code gives while the status is `current`
// (0 gives 0).
int32_t status_for_code(int32_t code, int32_t current);
// Statuses that connect results and exceptions leave unchanged.
bool is_sticky_status(int32_t status);
// Whether an automatic connection attempt may start.
bool should_reconnect(bool have_token, int32_t status, bool background);

}  // namespace ZeltIM
