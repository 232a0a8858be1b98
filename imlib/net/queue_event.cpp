/*
 * Turns a received frame into the typed queue event of its link type, and maps events back to that
 * type. Readers work on the raw body bytes. Wherever parts of the event's body point into the
 * frame, the packet is moved into the event after reading, which keeps those bytes with the event.
 */
#include "imlib/net/queue_event.h"

#include <utility>

namespace ZeltCloud {

std::optional<QueueEvent> read_queue_event(LinkPacketPtr packet) {
    if (!packet) return std::nullopt;
    const uint8_t* body = packet->body();
    // A packet without body memory reads as length 0, so every reader gets an empty input rather
    // than a length with no bytes.
    const size_t length = body ? packet->length : 0;
    switch (packet->type) {
    case kLinkConnAck: {
        ConnAckEvent e;
        e.body = read_connack(body, length);
        e.packet = std::move(packet);
        return QueueEvent(std::move(e));
    }
    case kLinkPublish: {
        PublishEvent e;
        e.body = read_server_publish(body, length);
        e.qos = packet->qos;
        e.dup = packet->dup != 0;
        // qos and dup are taken from packet before it is moved into the event.
        e.packet = std::move(packet);
        return QueueEvent(std::move(e));
    }
    case kLinkPubAck: {
        PubAckEvent e;
        e.body = read_puback(body, length);
        e.qos = packet->qos;
        e.dup = packet->dup != 0;
        // The PUBACK event keeps no packet; it holds only what read_puback returned and the
        // length.
        e.length = static_cast<uint32_t>(length);
        return QueueEvent(std::move(e));
    }
    case kLinkQueryAck: {
        QueryAckEvent e;
        e.body = read_queryack(body, length);
        e.length = static_cast<uint32_t>(length);
        e.packet = std::move(packet);
        return QueueEvent(std::move(e));
    }
    case kLinkPingResp:
        // The PINGRESP body is not read.
        return QueueEvent(PingRespEvent{});
    case kLinkDisconnect:
        return QueueEvent(ServerDisconnectEvent{read_server_disconnect(body, length)});
    // Any other type yields no event, and the packet passed in ends with this call.
    default:
        return std::nullopt;
    }
}

// Events the channel makes itself (status, address report, expired waiter) give 0.
int queue_event_packet_type(const QueueEvent& event) {
    if (std::holds_alternative<ConnAckEvent>(event)) return kLinkConnAck;
    if (std::holds_alternative<PublishEvent>(event)) return kLinkPublish;
    if (std::holds_alternative<PubAckEvent>(event)) return kLinkPubAck;
    if (std::holds_alternative<QueryAckEvent>(event)) return kLinkQueryAck;
    if (std::holds_alternative<PingRespEvent>(event)) return kLinkPingResp;
    if (std::holds_alternative<ServerDisconnectEvent>(event)) return kLinkDisconnect;
    return 0;
}

}  // namespace ZeltCloud
