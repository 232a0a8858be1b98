/*
 * Checks the ZWTP frames each builder produces. A frame is a header byte, a checksum byte equal to
 * the header XOR every remaining-length byte, the remaining length itself in 7-bit groups, and
 * then a body XORed with the selected 8-byte link key. plain_body parses and deciphers a frame
 * without using the builder's code, and str_at reads big-endian u16 length-prefixed strings, so
 * tests can compare the decoded fields. The fixture switches back to the first link key after each
 * test, so a test that selects the second key leaves no trace.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imlib/base/md5.h"
#include "imlib/net/link_cipher.h"
#include "imlib/net/zwtp_client_version.h"
#include "imlib/net/zwtp_package.h"
#include "tests/net/transport_log_capture.h"

namespace ZeltCloud {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame_of(const CZwtpPackage& p) { return Bytes(p.data(), p.data() + p.size()); }

// Splits a frame independently of the builder: checks the checksum and
// returns the deciphered body.
Bytes plain_body(const CZwtpPackage& p) {
    Bytes f = frame_of(p);
    EXPECT_GE(f.size(), 3u);
    // The length starts at index 2, after the header and checksum. Each byte adds 7 bits, lowest
    // group first, and a set high bit means another byte follows. For example, C8 01 gives 0x48 +
    // 1*128 = 200.
    size_t i = 2;
    uint32_t len = 0, mul = 1;
    uint8_t check = f[0];
    while (true) {
        check ^= f[i];
        len += (f[i] & 0x7f) * mul;
        mul *= 128;
        if (!(f[i++] & 0x80)) break;
    }
    EXPECT_EQ(check, f[1]) << "checksum";
    EXPECT_EQ(f.size() - i, len) << "remaining length";
    Bytes body(f.begin() + long(i), f.end());
    // The key index counts from the first body byte, so body byte k uses key[k % 8].
    for (size_t k = 0; k < body.size(); ++k) body[k] ^= current_link_key()[k % 8];
    return body;
}

// Reads a u16-prefixed string at pos and advances.
std::string str_at(const Bytes& b, size_t& pos) {
    // The length is big-endian: bytes 00 05 give a 5-character string.
    size_t n = size_t(b.at(pos)) << 8 | b.at(pos + 1);
    std::string s(b.begin() + long(pos) + 2, b.begin() + long(pos + 2 + n));
    pos += 2 + n;
    return s;
}

class ZwtpFrame : public ::testing::Test {
protected:
    void TearDown() override { select_link_key(false); }
    CipherSettings build_settings;
};

TEST_F(ZwtpFrame, PingReqIsThreeFixedBytes) {
    ZwtpPingReq ping;
    // The checksum is 0xC0 ^ 0x00 = 0xC0 and the length is 0, so no body follows.
    EXPECT_EQ(frame_of(ping), (Bytes{0xC0, 0xC0, 0x00}));
}

TEST_F(ZwtpFrame, RemainingLengthUsesAsFewBytesAsTheValueNeeds) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x80, 0x01}},
        {200, {0xC8, 0x01}},
        {16383, {0xff, 0x7f}},
        {16384, {0x80, 0x80, 0x01}},
        {2097152, {0x80, 0x80, 0x80, 0x01}},
        {kMaxRemainingLength, {0xff, 0xff, 0xff, 0x7f}},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        size_t n = encode_remaining_length(c.value, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
    }
}

TEST_F(ZwtpFrame, BodyOf200BytesHasTwoLengthBytesAndTheirChecksum) {
    // 8 slot + 2+5 topic + 2+2 target + 2 msgId + 179 payload = 200
    Bytes payload(179, 0xAB);
    CZwtpPublish p(7, payload.data(), payload.size(), "ppMsg", "u1", 1, build_settings);
    Bytes f = frame_of(p);
    // 204 = header + checksum + two length bytes + 200 body bytes. 200 is 0x48 with the continue
    // bit (0xC8), then 0x01.
    ASSERT_EQ(f.size(), 204u);
    EXPECT_EQ(f[0], 0x32);
    EXPECT_EQ(f[1], uint8_t(0x32 ^ 0xC8 ^ 0x01));
    EXPECT_EQ(f[2], 0xC8);
    EXPECT_EQ(f[3], 0x01);
    Bytes body = plain_body(p);
    EXPECT_EQ(Bytes(body.end() - 179, body.end()), payload);
}

TEST_F(ZwtpFrame, HeaderBytesOfEveryBuilder) {
    uint8_t pl[1] = {1};
    CZwtpPublish q0(1, pl, 1, "t", "x", 0, build_settings);
    CZwtpPublish q2(1, pl, 1, "t", "x", 2, build_settings);
    CZwtpPublish bad(1, pl, 1, "t", "x", 4, build_settings);
    CZwtpPublish neg(1, pl, 1, "t", "x", -1, build_settings);
    CZwtpQuery query(1, pl, 1, "t", "x", 1, build_settings);
    CZwtpPublishAck puback(1, build_settings);
    CZwtpQueryConfirm querycon(1, build_settings);
    CZwtpDisconnect disconnect(1, build_settings);
    CZwtpConnect connect("app", "dev", "", "", false, "");
    const std::pair<const CZwtpPackage*, uint8_t> cases[] = {
        {&q0, 0x30},     {&q2, 0x34},       {&bad, 0x30},        {&neg, 0x30},     {&query, 0x52},
        {&puback, 0x40}, {&querycon, 0x70}, {&disconnect, 0xE0}, {&connect, 0x14},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.first->ok());
        EXPECT_EQ(c.first->data()[0], c.second);
    }
}

TEST_F(ZwtpFrame, SimpleAcksCarryOneBigEndianValue) {
    CZwtpPublishAck puback(0x1234, build_settings);
    CZwtpQueryConfirm querycon(0xBEEF, build_settings);
    CZwtpDisconnect disconnect(2, build_settings);
    EXPECT_EQ(plain_body(puback), (Bytes{0x12, 0x34}));
    EXPECT_EQ(plain_body(querycon), (Bytes{0xBE, 0xEF}));
    EXPECT_EQ(plain_body(disconnect), (Bytes{0x00, 0x02}));
}

TEST_F(ZwtpFrame, BodyIsXoredWithTheSelectedLinkKey) {
    for (bool second : {false, true}) {
        select_link_key(second);
        const uint8_t* key = current_link_key();
        CZwtpPublishAck puback(0x1234, build_settings);
        // The checksum is 0x40 ^ 0x02 = 0x42. Only the two body bytes are ciphered, with key[0]
        // and key[1].
        EXPECT_EQ(frame_of(puback), (Bytes{0x40, 0x42, 0x02, uint8_t(0x12 ^ key[0]), uint8_t(0x34 ^ key[1])}));
    }
    // The loop leaves the second key selected, so this copies that key before switching back to
    // the first.
    Bytes first(current_link_key(), current_link_key() + 8);
    select_link_key(false);
    EXPECT_NE(first, Bytes(current_link_key(), current_link_key() + 8)) << "the two keys differ";
}

// Every length and starting offset around the eight-byte key, with both
// keys, against the byte rule: byte i is XORed with key[(offset + i) % 8].
TEST_F(ZwtpFrame, CipherMatchesTheByteRuleAtEveryOffsetAndLength) {
    for (bool second : {false, true}) {
        select_link_key(second);
        const uint8_t* key = current_link_key();
        for (size_t offset = 0; offset < 11; ++offset) {
            for (size_t length = 0; length < 42; ++length) {
                // One guard byte sits on each side of the ciphered span, so the ASSERT also proves
                // nothing outside it changed.
                Bytes data(length + 2, 0);
                for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 5);
                Bytes expected = data;
                for (size_t i = 0; i < length; ++i) expected[1 + i] ^= key[(offset + i) % 8];
                ASSERT_TRUE(encrypt_buff_at(data.data() + 1, length, offset, build_settings));
                ASSERT_EQ(data, expected) << "offset " << offset << ", length " << length;  // neighbours untouched
            }
        }
    }
}

TEST_F(ZwtpFrame, UnknownCipherTypeLeavesBodyPlain) {
    TransportLogCapture log;
    CipherSettings odd;
    odd.type = 7;
    CZwtpPublishAck puback(0x1234, odd);
    // With type 7 the body bytes 0x12 0x34 stay as given and only a "type error" line is logged.
    EXPECT_EQ(frame_of(puback), (Bytes{0x40, 0x42, 0x02, 0x12, 0x34}));
    EXPECT_TRUE(log.contains("P-reason-C;;;EncryptBuff;;;type error"));
}

TEST_F(ZwtpFrame, ConnectFlagsAndOptionalStrings) {
    set_device_info_string(make_device_info("Acme-Corp", "X1", "Linux-6", "wifi", "none"));
    set_sdk_version_string("2.1.0");
    // Inside each field '-' becomes '_', the fields are joined by '|', and the result is prefixed
    // with "PC-" and followed by "-" and the SDK version.
    const std::string version = "PC-Acme_Corp|X1|Linux_6|wifi|none-2.1.0";
    struct Case {
        std::string app_key, token, extra;
        bool clean;
        uint8_t flags;
    };
    const Case cases[] = {
        {"", "", "", false, 0x24},
        {"", "", "", true, 0x26},
        {"key", "", "", false, 0xA4},
        {"", "tok", "", false, 0x64},
        {"", "", "ext", false, 0x25},
        {"key", "tok", "ext", true, 0xE7},
    };
    for (const Case& c : cases) {
        TransportLogCapture log;
        CZwtpConnect connect("MyApp", "device-1", c.app_key, c.token, c.clean, c.extra);
        ASSERT_TRUE(connect.ok());
        Bytes b = plain_body(connect);
        size_t pos = 0;
        EXPECT_EQ(str_at(b, pos), "ZCloud");
        EXPECT_EQ(b.at(pos++), 3);
        EXPECT_EQ(b.at(pos++), c.flags) << c.app_key << c.token << c.extra << c.clean;
        EXPECT_EQ(b.at(pos++), 0x0A);
        EXPECT_EQ(b.at(pos++), 0x00);
        EXPECT_EQ(str_at(b, pos), "device-1");
        EXPECT_EQ(str_at(b, pos), "MyApp");
        EXPECT_EQ(str_at(b, pos), version);
        // Optional strings follow in the order app key, token, extra, and each one is written only
        // when it is non-empty.
        for (const std::string* s : {&c.app_key, &c.token, &c.extra})
            if (!s->empty()) {
                EXPECT_EQ(str_at(b, pos), *s);
            }
        EXPECT_EQ(pos, b.size()) << "absent strings are omitted";
        EXPECT_TRUE(log.contains("P-reason-C;;;version;;;" + version));
        EXPECT_TRUE(log.contains("P-reason-C;;;pkg_connect;;;appKey:" + c.app_key + ",token:" + c.token));
    }
    // The device info and SDK version are process-wide, so they are cleared for later tests.
    set_device_info_string("");
    set_sdk_version_string("");
}

TEST_F(ZwtpFrame, PublishBodyLayoutAndDigestRange) {
    const Bytes payload = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 42};
    for (const Bytes& pl : {Bytes{}, payload}) {
        CZwtpPublish p(0x1234, pl.data(), pl.size(), "ppMsg", "target", 1, build_settings);
        Bytes b = plain_body(p);
        // The body starts with an 8-byte digest slot, followed by topic, target, a big-endian
        // msgId and the payload.
        size_t pos = 8;
        EXPECT_EQ(str_at(b, pos), "ppMsg");
        EXPECT_EQ(str_at(b, pos), "target");
        EXPECT_EQ(b.at(pos), 0x12);
        EXPECT_EQ(b.at(pos + 1), 0x34);
        EXPECT_EQ(Bytes(b.begin() + long(pos) + 2, b.end()), pl);

        Bytes zeroed = b;
        std::fill(zeroed.begin(), zeroed.begin() + 8, 0);
        // The slot holds characters 16 to 23 of the MD5 hex of the body. The digest is taken with
        // the slot zeroed and the last 8 bytes left out.
        std::string hex = md5_hex(zeroed.data(), zeroed.size() - 8);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 8), hex.substr(16, 8));
    }
    // With an empty payload the msgId and the end of the target id lie in the
    // last 8 bytes, outside the digest.
    auto slot = [](const CZwtpPackage& p) {
        Bytes b = plain_body(p);
        return Bytes(b.begin(), b.begin() + 8);
    };
    // The empty-payload body is 8 + 7 + 8 + 2 = 25 bytes, so the digest covers only the first 17:
    // slot, topic and the target's length prefix. a and b differ only in those last 8 bytes, so
    // their slots match, while c's different topic changes its slot.
    CZwtpPublish a(1, nullptr, 0, "ppMsg", "target", 1, build_settings);
    CZwtpPublish b(2, nullptr, 0, "ppMsg", "targex", 1, build_settings);
    CZwtpPublish c(1, nullptr, 0, "ppMsh", "target", 1, build_settings);
    EXPECT_EQ(slot(a), slot(b));
    EXPECT_NE(slot(a), slot(c));
}

TEST_F(ZwtpFrame, QueryHasPublishLayout) {
    uint8_t pl[3] = {1, 2, 3};
    CZwtpPublish pub(5, pl, 3, "pullMsg", "me", 1, build_settings);
    CZwtpQuery query(5, pl, 3, "pullMsg", "me", 1, build_settings);
    EXPECT_EQ(plain_body(pub), plain_body(query));
}

TEST_F(ZwtpFrame, StringTooLongForItsLengthFieldFailsTheBuild) {
    TransportLogCapture log;
    // 70000 does not fit the u16 length prefix (at most 65535), so the whole build fails and
    // leaves no data.
    CZwtpPublish p(1, nullptr, 0, std::string(70000, 't'), "x", 1, build_settings);
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.data(), nullptr);
    EXPECT_TRUE(log.contains("P-reason-C;;;buffer;;;overflow"));
}

TEST_F(ZwtpFrame, LargeBodyGrowsTheBuffer) {
    Bytes payload(100000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    // A 100000-byte payload needs three remaining-length bytes and a larger buffer than small
    // frames use.
    CZwtpPublish p(1, payload.data(), payload.size(), "t", "x", 1, build_settings);
    ASSERT_TRUE(p.ok());
    Bytes b = plain_body(p);
    EXPECT_EQ(Bytes(b.end() - long(payload.size()), b.end()), payload);
}

TEST(ZwtpMsgId, CountsFromOneAndWrapsAfter65535) {
    uint16_t counter = 0;
    EXPECT_EQ(next_msg_id(counter), 1);
    // Zero is skipped: after 65535 the counter returns 1, not 0.
    counter = 65534;
    EXPECT_EQ(next_msg_id(counter), 65535);
    EXPECT_EQ(next_msg_id(counter), 1);
    EXPECT_EQ(next_msg_id(counter), 2);
}

}  // namespace
}  // namespace ZeltCloud
