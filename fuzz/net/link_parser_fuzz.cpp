// Feeds arbitrary bytes to the link frame parser in chunks of fuzzer-chosen
// sizes (as successive receive events would), then runs every body reader
// over each deciphered packet.
#include <cstddef>
#include <cstdint>

#include "imlib/net/link_body_reader.h"
#include "imlib/net/link_cipher.h"
#include "imlib/net/packet_parser.h"

using namespace ZeltCloud;

namespace {

void read_bodies(const LinkPacket& p) {
    const uint8_t* b = p.body();
    size_t n = p.length;
    volatile size_t sink = 0;
    sink += read_connack(b, n).rest_length;
    sink += read_server_publish(b, n).payload_length;
    sink += read_puback(b, n).message_uid.size();
    sink += read_queryack(b, n).payload_length;
    sink += read_server_disconnect(b, n).reason.size();
    sink += read_leading_u16(b, n);
    BodyReader r(b, n);
    while (r.remaining()) {
        if (!r.read_string()) {
            uint8_t skip = 0;
            r.read_u8(skip);
        }
    }
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: chunking pattern; a small ring on odd values exercises
    // overflow drops.
    const uint8_t pattern = data[0];
    SocketRingBuffer ring(pattern & 1 ? 64 : SocketRingBuffer::kDefaultCapacity);
    CipherSettings settings;
    settings.direction = kCipherParse;
    size_t pos = 1;
    size_t round = 0;
    while (pos < size) {
        size_t chunk = 1 + ((pattern >> 1) * 7 + round * 13) % 97;
        if (chunk > size - pos) chunk = size - pos;
        ring.write(data + pos, chunk);
        pos += chunk;
        ++round;
        LinkPacketPtr packet;
        uint16_t large = 0;
        bool corrupt = false;
        while (parse_packet(ring, packet, large, corrupt, settings)) {
            if (packet->length != packet->received) __builtin_trap();
            decipher_packet(*packet, settings);
            read_bodies(*packet);
            packet.reset();
        }
    }
    return 0;
}
