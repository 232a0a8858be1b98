/*
 * Feeds server-style frames into a SocketRingBuffer and pulls packets back out through
 * parse_packet and decipher_packet. A frame here is a header byte, then a checksum byte equal to
 * the header XOR every length byte. The length follows in 7-bit groups with 0x80 marking
 * continuation, and the body comes last, XORed with the 8-byte link key. The fixture holds the
 * state that persists across parse calls: the ring, the large_msg_id slot the parser fills for a
 * split query response, and the corrupt flag raised when a frame is rejected. The cases cover
 * back-to-back frames, splits at every byte, rollback of a partial header, recovery after
 * corruption, long bodies, and the ring's own wrap and overflow.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imlib/net/link_cipher.h"
#include "imlib/net/packet_parser.h"
#include "imlib/net/zwtp_package.h"
#include "tests/net/transport_log_capture.h"

namespace ZeltCloud {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame as the server sends it: the body enciphered with the current key,
// the length written with `length_bytes`, the checksum over those bytes.
Bytes server_frame(uint8_t header, Bytes body, Bytes length_bytes = {}) {
    if (length_bytes.empty()) {
        // Lowest 7 bits come first: a 300-byte body gives 0xAC then 0x02, and an empty body the
        // single byte 0x00.
        uint32_t n = uint32_t(body.size());
        do {
            uint8_t b = n & 0x7f;
            n >>= 7;
            length_bytes.push_back(uint8_t(b | (n ? 0x80 : 0)));
        } while (n);
    }
    // The body is taken by value, so enciphering it in place leaves the caller's plain copy free
    // for comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] ^= current_link_key()[i % 8];
    uint8_t check = header;
    for (uint8_t b : length_bytes) check ^= b;
    Bytes f{header, check};
    f.insert(f.end(), length_bytes.begin(), length_bytes.end());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

class PacketParser : public ::testing::Test {
protected:
    PacketParser() { settings.direction = kCipherParse; }

    void feed(const Bytes& b) { ASSERT_TRUE(ring.write(b.data(), b.size())); }

    // Runs the parser until it yields nothing, deciphering every packet.
    std::vector<LinkPacketPtr> drain() {
        std::vector<LinkPacketPtr> out;
        LinkPacketPtr p;
        // parse_packet yields false once the buffered bytes hold no further complete packet, so
        // drain stops there and leaves any partial input in the ring for the next feed.
        while (parse_packet(ring, p, large_msg_id, corrupt, settings)) {
            EXPECT_TRUE(decipher_packet(*p, settings));
            out.push_back(std::move(p));
        }
        return out;
    }
    static Bytes body_of(const LinkPacket& p) { return Bytes(p.body(), p.body() + p.length); }

    SocketRingBuffer ring;
    CipherSettings settings;
    uint16_t large_msg_id = 0;
    bool corrupt = false;
};

TEST_F(PacketParser, ReadsBackToBackPacketsWithHeaderFields) {
    Bytes ack_body = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 5};
    Bytes big(300, 0x5c);
    Bytes stream = server_frame(0x40, ack_body);
    // The high nibble of each header selects the type: 4 for PubAck, 0xD for PingResp, 3 for
    // Publish. In 0x3A the 0x08 bit comes back unshifted as dup 8, and bits 1 and 2 give qos 1.
    for (const Bytes& f : {server_frame(0xD0, {}), server_frame(0x3A, big)}) stream.insert(stream.end(), f.begin(), f.end());
    feed(stream);
    auto packets = drain();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0]->type, kLinkPubAck);
    EXPECT_EQ(body_of(*packets[0]), ack_body);
    EXPECT_EQ(packets[0]->body()[ack_body.size()], 0) << "body is followed by a 0 byte";
    EXPECT_EQ(packets[1]->type, kLinkPingResp);
    EXPECT_EQ(packets[1]->length, 0u);
    // An empty body gets no buffer, so data stays null.
    EXPECT_EQ(packets[1]->data, nullptr);
    EXPECT_EQ(packets[2]->type, kLinkPublish);
    EXPECT_EQ(packets[2]->dup, 8);
    EXPECT_EQ(packets[2]->qos, 1);
    EXPECT_EQ(body_of(*packets[2]), big);
    EXPECT_EQ(ring.unread(), 0u);
    EXPECT_FALSE(corrupt);
    EXPECT_EQ(large_msg_id, 0);
}

TEST_F(PacketParser, ReassemblesAPacketSplitAtEveryByte) {
    Bytes body(200);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i);
    Bytes frame = server_frame(0x32, body);
    frame.push_back(0xD0);  // the start of the next packet rides along
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        SocketRingBuffer fresh;
        // Swapping in a fresh pending slot and clearing the ring drops any half-built packet from
        // the previous cut, so every cut starts from the same empty state.
        std::swap(ring.pending(), fresh.pending());
        ring.clear();
        feed(Bytes(frame.begin(), frame.begin() + long(cut)));
        auto first = drain();
        feed(Bytes(frame.begin() + long(cut), frame.end()));
        auto second = drain();
        first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
        ASSERT_EQ(first.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(body_of(*first[0]), body) << "cut at " << cut;
        // The lone trailing header byte cannot be parsed without its checksum, so it stays unread.
        EXPECT_EQ(ring.unread(), 1u) << "the next header waits";
        EXPECT_FALSE(corrupt);
    }
}

TEST_F(PacketParser, SplitQueryAckReportsItsMsgIdBeforeTheBodyIsComplete) {
    Bytes body = {0xAB, 0xCD, 0, 0, 0, 9, 0, 0};
    body.resize(5000, 0x11);
    Bytes frame = server_frame(0x62, body);
    feed(Bytes(frame.begin(), frame.begin() + 4));  // header, checksum, 2 length bytes
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(large_msg_id, 0) << "no body byte yet";
    feed(Bytes(frame.begin() + 4, frame.begin() + 5));  // one body byte
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(large_msg_id, 0) << "only one msgId byte";
    feed(Bytes(frame.begin() + 5, frame.begin() + 1000));
    EXPECT_TRUE(drain().empty());
    // The id is reported as soon as both msgId bytes are in, while most of the 5000-byte body is
    // still missing. The slot is then cleared to check that completing the packet does not report
    // the id again.
    EXPECT_EQ(large_msg_id, 0xABCD);
    large_msg_id = 0;
    feed(Bytes(frame.begin() + 1000, frame.end()));
    auto packets = drain();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(body_of(*packets[0]), body);
    EXPECT_EQ(large_msg_id, 0) << "reported once";

    // A split PUBLISH is not a large query response.
    Bytes pub = server_frame(0x30, body);
    feed(Bytes(pub.begin(), pub.begin() + 100));
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(large_msg_id, 0);
}

TEST_F(PacketParser, CorruptFramesEmptyTheBuffer) {
    struct Case {
        const char* name;
        Bytes frame;
        const char* line;
    };
    // A ping frame follows every bad frame, to show that the reset also drops valid bytes queued
    // behind the fault.
    Bytes tail = server_frame(0xD0, {});
    // In the wrong-checksum case, header 0xD0 with length byte 0x00 has checksum 0xD0, so 0x11
    // mismatches; more than four length bytes is an overflow even before the fifth byte arrives.
    const Case cases[] = {
        // 0 written as 0x80 0x00: the checksum is computed over the bytes
        // received, but the length re-encodes as the single byte 0x00.
        {"needless continuation", server_frame(0xD0, {}, {0x80, 0x00}), "P-reason-C;;;parse_packet;;;pchecksum:50!=cchechsum:d0"},
        {"wrong checksum", {0xD0, 0x11, 0x00}, "P-reason-C;;;parse_packet;;;pchecksum:11!=cchechsum:d0"},
        {"five length bytes", {0x30, 0x30, 0xff, 0xff, 0xff, 0xff, 0x01}, "P-reason-C;;;parse_packet;;;len overflow"},
        {"four continuation bytes, fifth not yet in", {0x30, 0x30, 0x80, 0x80, 0x80, 0x80}, "P-reason-C;;;parse_packet;;;len overflow"},
    };
    // A fresh log capture per case, so each expected line is matched against that case only.
    for (const Case& c : cases) {
        TransportLogCapture log;
        corrupt = false;
        Bytes stream = c.frame;
        stream.insert(stream.end(), tail.begin(), tail.end());
        feed(stream);
        EXPECT_TRUE(drain().empty()) << c.name;
        EXPECT_TRUE(corrupt) << c.name;
        // A rejected frame empties the whole ring, the ping behind it included; feeding the ping
        // again proves parsing resumes cleanly.
        EXPECT_EQ(ring.unread(), 0u) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
        feed(tail);
        EXPECT_EQ(drain().size(), 1u) << "the stream recovers after " << c.name;
    }
}

TEST_F(PacketParser, IncompleteFrameStartRollsBack) {
    TransportLogCapture log;
    Bytes frame = server_frame(0x40, Bytes(300, 1));
    // A whole packet first, so the partial header does not sit at position 0.
    Bytes ping = server_frame(0xD0, {});
    feed(ping);
    // Only the header byte of the next frame is sent. Drain still returns the ping, then rolls
    // back to that header and logs that the checksum is missing.
    feed({frame[0]});
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_TRUE(log.contains("P-reason-C;;;parse_packet;;;checksum incomplete"));
    // Checksum and the first length byte 0xAC arrive, but its continuation bit needs a second
    // length byte, so the parser rolls back again and keeps all 3 bytes unread.
    feed({frame[1], frame[2]});
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(log.contains("P-reason-C;;;parse_packet;;;len incomplete"));
    EXPECT_EQ(ring.unread(), 3u);
    feed(Bytes(frame.begin() + 3, frame.end()));
    auto packets = drain();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(body_of(*packets[0]), Bytes(300, 1));
    EXPECT_FALSE(corrupt);
}

TEST_F(PacketParser, LongBodyStreamsThroughASmallRing) {
    Bytes body(100000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 31);
    Bytes frame = server_frame(0x30, body);
    std::vector<LinkPacketPtr> packets;
    // A 100000-byte body takes 3 length bytes, so the 100005-byte frame arrives in five chunks of
    // at most 20480 bytes.
    for (size_t pos = 0; pos < frame.size(); pos += 20480) {
        size_t n = std::min<size_t>(20480, frame.size() - pos);
        feed(Bytes(frame.begin() + long(pos), frame.begin() + long(pos + n)));
        for (auto& p : drain()) packets.push_back(std::move(p));
        EXPECT_EQ(ring.unread(), 0u) << "the body goes straight into the packet";
    }
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(body_of(*packets[0]), body);
}

TEST(SocketRingBufferTest, WrapsAndRefusesWhatDoesNotFit) {
    TransportLogCapture log;
    // Capacity is 8. After writing 6 and reading 4, two bytes remain; 7, 8 and 9 bring that to 5,
    // so writing 4 more would need 9.
    SocketRingBuffer ring(8);
    const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(ring.write(in, 6));
    uint8_t out[9] = {};
    size_t got = 0;
    ASSERT_TRUE(ring.read(out, 4, &got));
    ASSERT_TRUE(ring.write(in + 6, 3));  // 7 8 9 wrap past the end
    // A write that does not fit is refused whole and logged, and the 5 unread bytes stay as they
    // were.
    EXPECT_FALSE(ring.write(in, 4));
    EXPECT_TRUE(log.contains("P-reason-C;;;write_cbuf;;;overflow"));
    // Asking for more than is stored fails, yet still hands over the 5 stored bytes and reports
    // their count in got.
    EXPECT_FALSE(ring.read(out, 9, &got));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{5, 6, 7, 8, 9}));
    EXPECT_EQ(ring.unread(), 0u);
}

}  // namespace
}  // namespace ZeltCloud
