/*
 * Checks the readers that decode link packet bodies from a pointer and a length. They read
 * two-byte and four-byte fields high byte first, read strings with a two-byte length in front, and
 * flag whether the fixed part of the body was all present. Whole bodies pin the decoded values.
 * Every truncated prefix is copied into an allocation of exactly its size, and each field must
 * then be either read whole or left at zero or empty. A direct BodyReader test covers how empty,
 * overlong and missing strings are read and logged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "imlib/net/link_body_reader.h"
#include "tests/net/transport_log_capture.h"

namespace ZeltCloud {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the first n bytes into an allocation of exactly n bytes, so that any
// read past the end is caught by the address sanitizer.
std::unique_ptr<uint8_t[]> exact(const Bytes& b, size_t n) {
    // When n is 0 a one-byte block is allocated so p is never null, but only n bytes are copied.
    std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
    std::copy(b.begin(), b.begin() + long(n), p.get());
    return p;
}

const Bytes kPublish = {'d', 'i', 'g', 'e', 's', 't', '!', '!', 0x65, 0x00, 0x00, 0x01, 0, 5, 's', '_', 'n', 't', 'f',
                        0,   2,   'g', '1', 0x01, 0x02, 0xAA, 0xBB};
const Bytes kPubAck = {0x00, 0x07, 0x65, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0xF4, 0, 3, 'u', 'i', 'd'};
const Bytes kQueryAck = {0x12, 0x34, 0x65, 0x00, 0x00, 0x03, 0x00, 0x01, 0xCC};
const Bytes kDisconnect = {0x00, 0x02, 0, 4, 'b', 'y', 'e', '!'};

TEST(BodyReader, PubAckDateTextIsSecondsThenThreeDigitMilliseconds) {
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0, 0}, {1700000000, 5}, {1700000000, 42}, {1700000000, 999}, {1700000000, 1000},
        {4294967295u, 65535}, {7, 100},
    };
    for (const auto& c : cases) {
        PubAckBody ack;
        ack.server_date = c.first;
        ack.millis = c.second;
        char expected[32];
        // Seconds print in full and milliseconds are zero-padded to at least three digits: 5 gives
        // 1700000000005, while 1000 and 65535 are not clipped and add four and five digits.
        std::snprintf(expected, sizeof expected, "%u%03u", c.first, static_cast<unsigned>(c.second));
        EXPECT_EQ(puback_date_text(ack), expected);
    }
}

TEST(BodyReader, FullBodies) {
    auto pub = read_server_publish(kPublish.data(), kPublish.size());
    EXPECT_TRUE(pub.complete);
    EXPECT_EQ(pub.server_time, 0x65000001u);
    EXPECT_EQ(pub.topic, "s_ntf");
    EXPECT_EQ(pub.target_id, "g1");
    EXPECT_EQ(pub.msg_id, 0x0102);
    EXPECT_EQ(Bytes(pub.payload, pub.payload + pub.payload_length), (Bytes{0xAA, 0xBB}));

    auto ack = read_puback(kPubAck.data(), kPubAck.size());
    EXPECT_TRUE(ack.complete);
    EXPECT_EQ(ack.msg_id, 7);
    EXPECT_EQ(ack.server_date, 0x65000002u);
    EXPECT_EQ(ack.status, 0);
    EXPECT_EQ(ack.millis, 500);
    EXPECT_EQ(ack.message_uid, "uid");

    auto qack = read_queryack(kQueryAck.data(), kQueryAck.size());
    EXPECT_TRUE(qack.complete);
    EXPECT_EQ(qack.msg_id, 0x1234);
    EXPECT_EQ(qack.status, 1);
    EXPECT_EQ(qack.payload_length, 1u);
    EXPECT_EQ(qack.payload[0], 0xCC);

    auto dis = read_server_disconnect(kDisconnect.data(), kDisconnect.size());
    EXPECT_EQ(dis.status, 2);
    EXPECT_EQ(dis.reason, "bye!");

    // The query-ack bytes are reused as a connack: the first two bytes read as status 0x1234, and
    // the other 7 bytes are counted in rest_length.
    auto con = read_connack(kQueryAck.data(), kQueryAck.size());
    EXPECT_TRUE(con.has_status);
    EXPECT_EQ(con.status, 0x1234);
    EXPECT_EQ(con.rest_length, kQueryAck.size() - 2);
}

// Every prefix of every body: no read past the end, and a field is either
// read whole or left zero/empty.
TEST(BodyReader, TruncatedBodiesNeverReadPastTheEnd) {
    for (size_t n = 0; n <= kPublish.size(); ++n) {
        auto b = exact(kPublish, n);
        auto pub = read_server_publish(b.get(), n);
        // Each threshold is the prefix length at which that field becomes whole; below it the
        // field keeps its zero value, and the payload is whatever follows the first 25 bytes.
        EXPECT_EQ(pub.complete, n >= 25u) << n;
        EXPECT_EQ(pub.server_time, n >= 12 ? 0x65000001u : 0u) << n;
        EXPECT_EQ(pub.topic, n >= 19 ? "s_ntf" : "") << n;
        EXPECT_EQ(pub.target_id, n >= 23 ? "g1" : "") << n;
        EXPECT_EQ(pub.payload_length, n >= 25 ? n - 25 : 0u) << n;
    }
    for (size_t n = 0; n <= kPubAck.size(); ++n) {
        auto b = exact(kPubAck, n);
        auto ack = read_puback(b.get(), n);
        EXPECT_EQ(ack.complete, n >= 10u) << n;
        EXPECT_EQ(ack.msg_id, n >= 2 ? 7 : 0) << n;
        // The uid is the trailing string of the body, so it appears only in the untruncated body.
        EXPECT_EQ(ack.message_uid, n == kPubAck.size() ? "uid" : "") << n;
    }
    for (size_t n = 0; n <= kQueryAck.size(); ++n) {
        auto b = exact(kQueryAck, n);
        auto q = read_queryack(b.get(), n);
        EXPECT_EQ(q.complete, n >= 8u) << n;
        EXPECT_EQ(q.payload_length, n >= 8 ? n - 8 : 0u) << n;
        EXPECT_EQ(read_leading_u16(b.get(), n), n >= 2 ? 0x1234 : 0) << n;
        EXPECT_EQ(read_connack(b.get(), n).has_status, n >= 2) << n;
    }
    for (size_t n = 0; n <= kDisconnect.size(); ++n) {
        auto b = exact(kDisconnect, n);
        auto d = read_server_disconnect(b.get(), n);
        EXPECT_EQ(d.reason, n == kDisconnect.size() ? "bye!" : "") << n;
    }
    // A null body reads as incomplete, whatever length is passed with it.
    EXPECT_FALSE(read_server_publish(nullptr, 40).complete);
}

TEST(BodyReader, StringsReadAsAbsentWhenEmptyOrOverlong) {
    TransportLogCapture log;
    const Bytes body = {0, 0, 0, 2, 'o', 'k', 0, 9, 'x', 'y'};
    BodyReader r(body.data(), body.size());
    // The reads meet, in order, a zero length, then "ok", then a length of 9 with only two bytes
    // left, and finally an empty body.
    EXPECT_FALSE(r.read_string().has_value()) << "zero length is absent";
    EXPECT_EQ(r.position(), 2u) << "and consumes its length field";
    EXPECT_EQ(r.read_string().value_or(""), "ok");
    EXPECT_FALSE(r.read_string().has_value()) << "length beyond the body";
    // The overlong string is absent, yet the read still leaves nothing for the next one.
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.read_string().has_value());
    // Three of the four reads fail, and each failure logs once.
    EXPECT_EQ(log.count("P-reason-C;;;parse;;;no data left"), 3u);
}

}  // namespace
}  // namespace ZeltCloud
