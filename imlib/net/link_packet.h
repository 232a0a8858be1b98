// A packet received on the link, as produced by the parser: the fields of its
// header byte and its body (still enciphered until decipher_packet runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imlib/net/link_cipher.h"

namespace ZeltCloud {

// Packet types of the link protocol (header bits 7-4).
enum LinkPacketType : int {
    kLinkConnect = 1,
    kLinkConnAck = 2,
    kLinkPublish = 3,
    kLinkPubAck = 4,
    kLinkQuery = 5,
    kLinkQueryAck = 6,
    kLinkQueryCon = 7,
    kLinkPingReq = 12,
    kLinkPingResp = 13,
    kLinkDisconnect = 14,
};

struct LinkPacket {
    int type = 0;           // header bits 7-4
    int dup = 0;            // header & 0x08 (0 or 8)
    int qos = 0;            // (header >> 1) & 3
    uint32_t length = 0;    // body length announced by the frame
    uint32_t received = 0;  // body bytes read so far
    // length + 1 bytes: the body followed by a 0 byte; null when length is 0.
    std::unique_ptr<uint8_t[]> data;

    LinkPacket() = default;
    explicit LinkPacket(uint8_t header)
        : type(header >> 4), dup(header & 0x08), qos((header >> 1) & 3) {}
    LinkPacket(const LinkPacket&) = delete;
    LinkPacket& operator=(const LinkPacket&) = delete;

    bool complete() const { return received >= length; }
    const uint8_t* body() const { return data.get(); }
    // Allocates the body buffer (length + 1 zero bytes); false when it cannot.
    bool allocate(uint32_t body_length);
};

using LinkPacketPtr = std::unique_ptr<LinkPacket>;

// Deciphers a received body in place (settings direction 1). Does nothing for
// an empty body. False on an unknown cipher type (body left as it is).
bool decipher_packet(LinkPacket& packet, const CipherSettings& settings);

}  // namespace ZeltCloud
