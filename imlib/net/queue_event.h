// QueueEvent: one element of the client core's data queue. The channel fills it
// with a received packet, a resolved or expired waiter, a status code or an
// address report; whoever takes it from the queue owns the packet and waiter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imlib/base/listeners.h"
#include "imlib/net/link_packet.h"

namespace ZeltCloud {

// Statistics record of the link layer ("P-rtmsg-E", "P-rtcon-E", "P-rttcp-E").
struct LinkStatistics {
    int32_t code = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;  // msgId or socket error
    std::string text1;
    std::string text2;  // topic
    std::string text3;  // kind: "MSG" or "CON"
    std::string text4;  // tag
};

struct QueueEvent {
    std::string report_host;     // address report: host (empty when no report)
    uint16_t report_port = 0;
    uint16_t report_reserved = 0;
    uint16_t report_elapsed = 0;  // ms from connect start to connected or close
    int32_t report_error = -1;    // socket error of a failed attempt, 0 on success
    LinkPacketPtr packet;                // received packet
    std::unique_ptr<ICallback> waiter;   // the resolved or expired waiter
    uint64_t begin_time = 0;             // CONNECT sent time (tick ms), on CONNACK
    int32_t code = 0;                    // channel status code
    int32_t sub_code = 0;                // socket error behind the code
    uint8_t report_flag = 0;             // 1 on the channel's first status report
    LinkStatistics statistics;

    QueueEvent() = default;
    QueueEvent(QueueEvent&&) = default;
    QueueEvent& operator=(QueueEvent&&) = default;
};

}  // namespace ZeltCloud
