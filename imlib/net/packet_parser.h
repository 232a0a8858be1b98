// Incremental parser of received link frames. It runs over a socket's ring
// buffer, hands out one packet per call, and keeps a packet whose body has
// not fully arrived as the buffer's pending packet, reading the rest straight
// into its body as more bytes come.
#pragma once

#include <cstdint>

#include "imlib/net/link_cipher.h"
#include "imlib/net/link_packet.h"
#include "imlib/net/socket_ring_buffer.h"

namespace ZeltCloud {

// Runs once over `ring`. Returns true and sets `packet` when a whole packet
// was produced (body still enciphered); call again until it returns false.
//  - large_msg_id: set (non-zero) when a QUERYACK body is still arriving and
//    its first two bytes are in: the deciphered msgId; otherwise unchanged.
//  - corrupt: set when the frame failed its checksum or announced a body
//    longer than max_length; the ring buffer has then been emptied.
// A body's memory grows with the bytes that arrive, not with the length its
// header announces.
bool parse_packet(SocketRingBuffer& ring, LinkPacketPtr& packet, uint16_t& large_msg_id, bool& corrupt,
                  const CipherSettings& settings, uint32_t max_length = kMaxBodyBytes);

}  // namespace ZeltCloud
