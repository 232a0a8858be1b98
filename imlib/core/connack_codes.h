// How the client reports each refusal status of a connect acknowledgement:
// the reported result code, the text handed to the connect callback and the
// detail of the level-1 log line.
#pragma once

#include <cstdint>

namespace ZeltCloud {

struct ConnAckRefusal {
    int32_t code;
    const char* text;
    // Detail after "P-reason-C;;;connectack;;;"; null for an unknown status,
    // which is logged as "unknown code:<status>".
    const char* log_detail;
};

// The refusal for a non-zero status (any status without its own entry,
// 12 included, is 31031 "unknown").
ConnAckRefusal connack_refusal(uint16_t status);

// Round-trip allowance (ms) reported with an accepted connect, from the tick
// at which CONNECT was sent and the tick at which its acknowledgement is
// handled; 0 when the acknowledgement is not later.
uint64_t connack_allowance(uint64_t sent_tick_ms, uint64_t now_tick_ms);

}  // namespace ZeltCloud
