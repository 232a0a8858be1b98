/*
 * Sizes and grows the buffer of a received body: allocate resets the packet and reserves its first
 * piece, reserve grows the buffer as bytes arrive, and decipher_packet deciphers in place what has
 * been received.
 */
#include "imlib/net/link_packet.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ZeltCloud {

namespace {
// Smallest growth step of a body that arrives in pieces.
constexpr uint32_t kMinBodyStep = 4096;
}  // namespace

bool LinkPacket::allocate(uint32_t body_length) { return allocate(body_length, body_length); }

bool LinkPacket::allocate(uint32_t body_length, uint32_t first) {
    length = body_length;
    received = 0;
    capacity = 0;
    data.reset();
    return reserve(first);
}

bool LinkPacket::reserve(uint32_t n) {
    const uint64_t need = uint64_t(received) + n;
    if (need > length) return false;
    if (data && need <= capacity) return true;
    // Example: length 100000, capacity 4096, received 4096 and n 1000 give the largest of 5096,
    // 8192 and 4096, that is 8192, then capped at length.
    uint64_t grown = std::max<uint64_t>({need, uint64_t(capacity) * 2, kMinBodyStep});
    const uint32_t next = uint32_t(std::min<uint64_t>(grown, length));
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size_t(next) + 1]);
    if (!bigger) return false;
    if (received > 0) std::memcpy(bigger.get(), data.get(), received);
    // The byte past capacity stays zero behind the body.
    bigger[next] = 0;
    data = std::move(bigger);
    capacity = next;
    return true;
}

bool decipher_packet(LinkPacket& packet, const CipherSettings& settings) {
    if (packet.length == 0 || !packet.data) return true;
    return encrypt_buff(packet.data.get(), packet.received < packet.length ? packet.received : packet.length,
                        settings);
}

}  // namespace ZeltCloud
