// Builds PUBLISH and QUERY frames from fuzzer-chosen fields, feeds them to
// the parser in fuzzer-chosen pieces and checks that every field comes back
// unchanged and the digest slot matches the body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "imlib/net/link_body_reader.h"
#include "imlib/net/link_cipher.h"
#include "imlib/net/link_digest.h"
#include "imlib/net/packet_parser.h"
#include "imlib/net/zwtp_package.h"

using namespace ZeltCloud;

// Input layout: a flags byte, a big-endian message id in two bytes, the topic and target length
// bytes, a piece-size byte, then the topic and target bytes. Everything left over is the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t flags = data[0];
    const uint16_t msg_id = uint16_t(data[1] << 8 | data[2]);
    // Lengths are taken modulo the bound, e.g. data[3]=45 gives a 5-byte topic.
    const size_t topic_len = data[3] % 40;
    const size_t target_len = data[4] % 70;
    const size_t piece = 1 + data[5] % 64;
    size_t pos = 6;
    if (size - pos < topic_len + target_len) return 0;
    std::string topic(reinterpret_cast<const char*>(data + pos), topic_len);
    pos += topic_len;
    std::string target(reinterpret_cast<const char*>(data + pos), target_len);
    pos += target_len;
    const uint8_t* payload = data + pos;
    const size_t payload_len = size - pos;
    const int qos = (flags >> 1) & 7;  // 4..7 must be written as 0
    // Bit 0 selects the link key used to build and parse these frames; it is reset to false at the
    // end so the next run starts from the same key.
    select_link_key(flags & 1);

    CipherSettings build;
    CZwtpPublish pub(msg_id, payload, payload_len, topic, target, qos, build);
    CZwtpQuery query(msg_id, payload, payload_len, topic, target, qos, build);
    for (const CZwtpPackage* p : {static_cast<const CZwtpPackage*>(&pub), static_cast<const CZwtpPackage*>(&query)}) {
        if (!p->ok()) __builtin_trap();
        SocketRingBuffer ring;
        CipherSettings parse;
        parse.direction = kCipherParse;
        LinkPacketPtr out;
        int got = 0;
        // Feeds the frame in pieces of 1 to 64 bytes. The parser must yield exactly one packet,
        // and only once the last piece is written.
        for (size_t off = 0; off < p->size(); off += piece) {
            size_t n = p->size() - off < piece ? p->size() - off : piece;
            if (!ring.write(p->data() + off, n)) __builtin_trap();
            uint16_t large = 0;
            bool corrupt = false;
            while (parse_packet(ring, out, large, corrupt, parse)) {
                ++got;
                if (off + n != p->size()) __builtin_trap();  // complete only at the end
            }
            // A well-formed frame must never be flagged corrupt at any piece boundary.
            if (corrupt) __builtin_trap();
        }
        if (got != 1 || !out) __builtin_trap();
        // A QoS above 3 must come back as 0, e.g. flags 0x0E gives qos 7 and expects 0. The dup
        // flag must be clear.
        if (out->qos != (qos > 3 ? 0 : qos) || out->dup != 0) __builtin_trap();
        // Type 3 is PUBLISH and type 5 is QUERY.
        if (out->type != (p == &pub ? 3 : 5)) __builtin_trap();
        decipher_packet(*out, parse);
        // The body starts with an 8-byte digest slot; the digest is computed over the body with
        // that slot zeroed.
        const uint8_t* body = out->body();
        uint8_t slot[8];
        std::memcpy(slot, body, 8);
        std::string zeroed(reinterpret_cast<const char*>(body), out->length);
        std::memset(&zeroed[0], 0, 8);
        if (body_digest(reinterpret_cast<const uint8_t*>(zeroed.data()), zeroed.size()) !=
            std::string(reinterpret_cast<const char*>(slot), 8))
            __builtin_trap();
        // After the slot come the topic string, the target string, a 16-bit message id, and then
        // the raw payload up to the end.
        BodyReader r(body, out->length);
        r.skip(8);
        std::string t = r.read_string().value_or("");
        std::string g = r.read_string().value_or("");
        uint16_t id = 0;
        if (t != topic || g != target || !r.read_u16(id) || id != msg_id) __builtin_trap();
        if (r.remaining() != payload_len || (payload_len && std::memcmp(r.current(), payload, payload_len) != 0))
            __builtin_trap();
    }
    select_link_key(false);
    return 0;
}
