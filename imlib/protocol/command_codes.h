// Result codes raised by the server commands themselves, beside those of the
// client core (imlib/base/types.h), the link channel and the server.
#pragma once

#include <cstdint>

namespace ZeltCloud {

enum CommandResultCode : int32_t {
    kResultChannelUnavailable = 30001,  // the channel refused the packet
    kResultFrameNotSent = 30014,        // a qos-0 frame could not be written
    kResultContentTooLarge = 30016,
    kResultCodecFailed = 30017,        // request not encodable or response not decodable
    kResultHistoryRefused = 33007,     // reported instead of server status 1 by history commands
    kResultServerAccepted = 21502,     // server status that counts as success
};

// True for the statuses after which a command decodes its response.
inline bool is_success_status(int32_t status) { return status == 0 || status == kResultServerAccepted; }

}  // namespace ZeltCloud
