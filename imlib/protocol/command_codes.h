// What the server commands read from a server status.
#pragma once

#include <cstdint>

#include "imlib/base/result_codes.h"

namespace ZeltCloud {

// True for the statuses after which a command decodes its response.
inline bool is_success_status(int32_t status) { return status == 0 || status == kResultServerAccepted; }

}  // namespace ZeltCloud
