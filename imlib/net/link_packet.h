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

// Longest frame body accepted before the server acknowledged the connection:
// a CONNACK holds a status, a few short texts and a time.
constexpr uint32_t kMaxBodyBeforeConnAck = 16 * 1024;
// Longest frame body accepted on an acknowledged session: a sync or history
// page of 200 messages with the largest content (327 680 bytes, voice) and
// their fields.
constexpr uint32_t kMaxBodyBytes = 64 * 1024 * 1024;

struct LinkPacket {
    int type = 0;           // header bits 7-4
    int dup = 0;            // header & 0x08 (0 or 8)
    int qos = 0;            // (header >> 1) & 3
    uint32_t length = 0;    // body length announced by the frame
    uint32_t received = 0;  // body bytes read so far
    // capacity + 1 bytes: the body received so far followed by a 0 byte;
    // null when length is 0. Once complete, capacity equals length.
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = 0;

    LinkPacket() = default;
    explicit LinkPacket(uint8_t header)
        : type(header >> 4), dup(header & 0x08), qos((header >> 1) & 3) {}
    LinkPacket(const LinkPacket&) = delete;
    LinkPacket& operator=(const LinkPacket&) = delete;

    bool complete() const { return received >= length; }
    const uint8_t* body() const { return data.get(); }
    // Sets the body length and allocates room for `first` bytes of it (the
    // whole body when omitted); false when the memory cannot be had.
    bool allocate(uint32_t body_length);
    bool allocate(uint32_t body_length, uint32_t first);
    // Room for `n` more body bytes after those received: the buffer grows with
    // what arrives (at least doubling, never past length), not with what the
    // header announced. False when the memory cannot be had.
    bool reserve(uint32_t n);
    uint8_t* write_position() { return data.get() + received; }
};

using LinkPacketPtr = std::unique_ptr<LinkPacket>;

// Deciphers a received body in place (settings direction 1). Does nothing for
// an empty body. False on an unknown cipher type (body left as it is).
bool decipher_packet(LinkPacket& packet, const CipherSettings& settings);

}  // namespace ZeltCloud
