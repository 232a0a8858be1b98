#include "imlib/net/link_packet.h"

#include <new>

namespace ZeltCloud {

bool LinkPacket::allocate(uint32_t body_length) {
    length = body_length;
    received = 0;
    data.reset(new (std::nothrow) uint8_t[size_t(body_length) + 1]);
    if (!data) return false;
    data[body_length] = 0;
    return true;
}

bool decipher_packet(LinkPacket& packet, const CipherSettings& settings) {
    if (packet.length == 0 || !packet.data) return true;
    return encrypt_buff(packet.data.get(), packet.received < packet.length ? packet.received : packet.length,
                        settings);
}

}  // namespace ZeltCloud
