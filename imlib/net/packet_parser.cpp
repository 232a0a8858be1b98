#include "imlib/net/packet_parser.h"

#include <algorithm>
#include <new>

#include "imlib/base/log.h"
#include "imlib/net/zwtp_package.h"

namespace ZeltCloud {

namespace {

// Reports the msgId of a QUERYACK that is still arriving once its first two
// body bytes are in.
void report_large_query(const LinkPacket& p, uint32_t before, uint16_t& large_msg_id,
                        const CipherSettings& settings) {
    if (p.type != kLinkQueryAck || p.complete() || before >= 2 || p.received < 2) return;
    uint8_t id[2] = {p.data[0], p.data[1]};
    if (!encrypt_buff(id, 2, settings)) return;
    large_msg_id = uint16_t(id[0] << 8 | id[1]);
}

// Moves what the ring holds of the body into the packet, growing its buffer
// by what arrived. False when the memory cannot be had.
bool read_body(SocketRingBuffer& ring, LinkPacket& p) {
    const uint32_t take = uint32_t(std::min<size_t>(ring.unread(), p.length - p.received));
    if (take == 0) return true;
    if (!p.reserve(take)) return false;
    size_t got = 0;
    ring.read(p.write_position(), take, &got);
    p.received += uint32_t(got);
    return true;
}

void reject_stream(SocketRingBuffer& ring, bool& corrupt) {
    ring.clear();
    corrupt = true;
}

bool continue_pending(SocketRingBuffer& ring, LinkPacketPtr& packet, uint16_t& large_msg_id, bool& corrupt,
                      const CipherSettings& settings) {
    LinkPacket& p = *ring.pending();
    uint32_t before = p.received;
    if (!read_body(ring, p)) {
        zc_log1(ZC_LOG_CODE("parse_packet") "malloc error");
        reject_stream(ring, corrupt);
        return false;
    }
    if (!p.complete()) {
        report_large_query(p, before, large_msg_id, settings);
        return false;
    }
    packet = std::move(ring.pending());
    return true;
}

}  // namespace

bool parse_packet(SocketRingBuffer& ring, LinkPacketPtr& packet, uint16_t& large_msg_id, bool& corrupt,
                  const CipherSettings& settings, uint32_t max_length) {
    if (ring.pending()) return continue_pending(ring, packet, large_msg_id, corrupt, settings);

    ring.save_position();
    uint8_t header = 0;
    if (!ring.read(&header, 1, nullptr)) {
        ring.rollback();
        return false;
    }
    uint8_t checksum = 0;
    if (!ring.read(&checksum, 1, nullptr)) {
        zc_log2(ZC_LOG_REASON("parse_packet") "checksum incomplete");
        ring.rollback();
        return false;
    }

    uint32_t length = 0;
    uint32_t multiplier = 1;
    for (int count = 0;; ++count) {
        uint8_t byte = 0;
        if (!ring.read(&byte, 1, nullptr)) {
            zc_log2(ZC_LOG_REASON("parse_packet") "len incomplete");
            ring.rollback();
            return false;
        }
        length += uint32_t(byte & 0x7f) * multiplier;
        if (!(byte & 0x80)) break;
        if (count == 3) {
            // A fifth length byte would announce 2^28 bytes or more: no frame
            // of this protocol is that long, so the stream is corrupt.
            zc_log1(ZC_LOG_REASON("parse_packet") "len overflow");
            reject_stream(ring, corrupt);
            return false;
        }
        multiplier *= 128;
    }

    uint8_t encoded[4];
    size_t n = encode_remaining_length(length, encoded);
    uint8_t computed = header;
    for (size_t i = 0; i < n; ++i) computed ^= encoded[i];
    if (computed != checksum) {
        zc_log1(ZC_LOG_REASON("parse_packet") "pchecksum:%x!=cchechsum:%x", checksum, computed);
        reject_stream(ring, corrupt);
        return false;
    }

    if (length > max_length) {
        // Nothing legitimate is that long here; holding memory and the
        // session for it is what a hostile peer would want.
        zc_log1(ZC_LOG_REASON("parse_packet") "len limit:%u>%u", length, max_length);
        reject_stream(ring, corrupt);
        return false;
    }

    LinkPacketPtr p(new (std::nothrow) LinkPacket(header));
    if (!p) {
        zc_log1(ZC_LOG_CODE("parse_packet") "malloc error");
        ring.rollback();
        return false;
    }
    if (length == 0) {
        packet = std::move(p);
        return true;
    }
    // Room for what has arrived; the rest grows as it comes.
    if (!p->allocate(length, uint32_t(std::min<size_t>(ring.unread(), length))) || !read_body(ring, *p)) {
        zc_log1(ZC_LOG_CODE("parse_packet") "malloc error");
        ring.rollback();
        return false;
    }
    if (p->complete()) {
        packet = std::move(p);
        return true;
    }
    report_large_query(*p, 0, large_msg_id, settings);
    ring.pending() = std::move(p);
    return false;
}

}  // namespace ZeltCloud
