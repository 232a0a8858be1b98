// QueueEvent: one element of the client core's data queue, one typed value per
// kind of thing the channel received or noticed. The channel reads each frame
// once into its event; whoever takes an event from the queue owns what it
// holds (packet bytes, waiter).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "imlib/base/listeners.h"
#include "imlib/net/link_body_reader.h"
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

// CONNACK. The channel reads the status; the client reads the rest of the
// body (body.rest points into packet).
struct ConnAckEvent {
    ConnAckBody body;
    LinkPacketPtr packet;
    uint64_t begin_time = 0;    // tick (ms) at which CONNECT was sent
    bool first_report = false;  // the channel's first status report
};

// A server PUBLISH (body.payload points into packet).
struct PublishEvent {
    ServerPublishBody body;
    int qos = 0;
    bool dup = false;
    LinkPacketPtr packet;
};

// PUBACK. With the dup flag it confirms an upstream message parked by the
// client; otherwise it answers the waiter (if one was still waiting).
struct PubAckEvent {
    PubAckBody body;
    int qos = 0;
    bool dup = false;
    uint32_t length = 0;  // body bytes, for the log of a short packet
    std::unique_ptr<ICallback> waiter;
};

// QUERYACK (body.payload points into packet).
struct QueryAckEvent {
    QueryAckBody body;
    uint32_t length = 0;
    LinkPacketPtr packet;
    std::unique_ptr<ICallback> waiter;
};

struct PingRespEvent {};

// DISCONNECT sent by the server.
struct ServerDisconnectEvent {
    DisconnectBody body;
};

// A channel status code: the outcome of a connect when first_report is set,
// otherwise an exception of the session.
struct StatusEvent {
    int32_t code = 0;
    int32_t sub_code = 0;  // socket error behind the code
    bool first_report = false;
    LinkStatistics statistics;
};

// One attempt of the address race.
struct AddressReportEvent {
    std::string host;
    uint16_t port = 0;
    uint16_t reserved = 0;
    uint16_t elapsed = 0;  // ms from connect start to connected or close
    int32_t error = -1;    // socket error of a failed attempt, 0 on success
};

// A waiter that will get no answer: it expired, its socket went away or its
// msgId came round again.
struct WaiterExpiredEvent {
    std::unique_ptr<ICallback> waiter;
    LinkStatistics statistics;
};

using QueueEvent = std::variant<StatusEvent, ConnAckEvent, PublishEvent, PubAckEvent, QueryAckEvent, PingRespEvent,
                                ServerDisconnectEvent, AddressReportEvent, WaiterExpiredEvent>;

// Reads a received, deciphered frame into its event. The channel adds what
// only it knows (waiter, CONNECT time, first report). Nothing for a frame type
// the client does not take.
std::optional<QueueEvent> read_queue_event(LinkPacketPtr packet);

// Link packet type of an event read from a frame; 0 for the channel's own
// events.
int queue_event_packet_type(const QueueEvent& event);

}  // namespace ZeltCloud
