// The development server's link side over a raw loopback socket: token rule,
// frame coding, and a CONNECT / PINGREQ / QUERY / DISCONNECT session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "devserver/link/link_server.h"
#include "devserver/link/server_frame.h"
#include "devserver/link/token_rule.h"
#include "imlib/base/md5.h"
#include "tests/support/loopback.h"

namespace ZeltDev {
namespace {

TEST(LinkTokenRule, DecidesStatusAndUserId) {
    struct Case {
        const char* token;
        uint16_t status;
        const char* user;
        const char* text;
    };
    // Per the table: the user id is the token up to '#', "nouser" logs in with an empty user id,
    // "refuse:N" with N above zero refuses with status N and only 13 carries a server text, while
    // an unparsable or zero N, an empty token or an empty part before '#' all give status 4.
    const Case cases[] = {
        {"alice", 0, "alice", "zelt devserver"},  {"bob#device-2", 0, "bob", "zelt devserver"},
        {"nouser", 0, "", "zelt devserver"},      {"refuse:1", 1, "", ""},
        {"refuse:12", 12, "", ""},                {"refuse:13", 13, "", "logged in elsewhere"},
        {"refuse:x", 4, "", ""},                  {"refuse:0", 4, "", ""},
        {"", 4, "", ""},                          {"#tail", 4, "", ""},
    };
    for (const Case& c : cases) {
        const ConnectDecision d = decide_connect(c.token);
        EXPECT_EQ(d.status, c.status) << c.token;
        EXPECT_EQ(d.user_id, c.user) << c.token;
        EXPECT_EQ(d.server_text, c.text) << c.token;
    }
}

TEST(LinkServerFrame, EncodesLengthChecksumAndDecodesSplitInput) {
    const uint8_t* key = kServerLinkKeys[0];
    // Empty body: the header byte, then checksum 0xD0 (the header XORed with the single length
    // byte 0x00), then that length byte.
    EXPECT_EQ(encode_frame(0xD0, "", key), std::string("\xD0\xD0\x00", 3));
    // 200 needs two length bytes: its low seven bits 0x48 with the continuation bit give 0xC8,
    // then 200 >> 7 = 1, so 1 + 1 + 2 + 200 = 204 bytes.
    const std::string f = encode_frame(0x62, std::string(200, 'q'), key);
    ASSERT_EQ(f.size(), 204u);
    EXPECT_EQ(static_cast<uint8_t>(f[2]), 0xC8);
    EXPECT_EQ(static_cast<uint8_t>(f[3]), 0x01);
    // The checksum in byte 1 is the XOR of the header byte and every length byte.
    EXPECT_EQ(static_cast<uint8_t>(f[1]), 0x62 ^ 0xC8 ^ 0x01);

    FrameDecoder d;
    ClientFrame out;
    const std::string ping("\xC0\xC0\x00", 3);
    const std::string twice = f + ping;
    // Feeding one byte at a time checks that the decoder keeps partial frames across feed calls
    // and reports kNeedMore until a frame's last byte arrives.
    for (size_t i = 0; i < twice.size(); ++i) {  // byte by byte
        d.feed(&twice[i], 1);
        const auto st = d.next(out, key);
        if (i == f.size() - 1) {
            ASSERT_EQ(st, FrameDecoder::Status::kFrame);
            EXPECT_EQ(out.body, std::string(200, 'q'));
            EXPECT_EQ(out.qos(), 1);
        } else if (i == twice.size() - 1) {
            ASSERT_EQ(st, FrameDecoder::Status::kFrame);
            // The ping frame's header 0xC0 has 12 in its upper four bits, which type() reports.
            EXPECT_EQ(out.type(), 12);
        } else {
            EXPECT_EQ(st, FrameDecoder::Status::kNeedMore) << i;
        }
    }
    FrameDecoder bad;
    // 0xC1 is not 0xC0 XOR 0x00, so the checksum check fails and the decoder reports kCorrupt
    // instead of waiting for more.
    bad.feed("\xC0\xC1\x00", 3);
    EXPECT_EQ(bad.next(out, key), FrameDecoder::Status::kCorrupt);
}

// A hand-made client on a plain socket.
class RawClient {
public:
    // fd_ stays negative when connect_loopback fails, and connected() lets the test assert on
    // that.
    explicit RawClient(uint16_t port) {
        fd_ = ZeltCloud::connect_loopback(port);
        connected_ = fd_ >= 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // An ASSERT in a void function returns only from that function, so a short send fails the test
    // while the caller keeps running.
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
    // Reads until `n` bytes arrived or the peer closed; at most 5 s.
    std::string read(size_t n) {
        std::string got;
        while (got.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            // A poll result of zero means five seconds passed with no data; the partial result is
            // returned and closed() stays false.
            if (::poll(&p, 1, 5000) <= 0) break;
            char buf[4096];
            const ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
            // A recv result of 0 or less means the server closed or failed; closed() lets tests
            // tell a hang-up from a timeout.
            if (k <= 0) {
                closed_ = true;
                break;
            }
            got.append(buf, static_cast<size_t>(k));
        }
        return got;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

std::string connect_frame(const std::string& token) {
    BodyWriter b;
    // The body is the name string, four single bytes, then five length-prefixed strings; the first
    // becomes the stats client_id and the last is the token that decide_connect judges.
    b.str("ZCloud").u8(3).u8(0x24 | 0x80 | 0x40).u8(0x0A).u8(0x00);
    b.str("dev-1").str("app").str("PC--1.0").str("key").str(token);
    return encode_frame(0x14, b.take(), kServerLinkKeys[0]);
}

std::string query_frame(uint16_t msg_id, const std::string& topic, const std::string& payload) {
    // Layout: eight placeholder bytes for the digest, the topic and "t1" each with a two-byte
    // length prefix, the two-byte message id, then the raw payload with no prefix.
    std::string body = BodyWriter().raw(std::string(8, '\0')).str(topic).str("t1").u16(msg_id).raw(payload).take();
    // The MD5 is taken while the first eight bytes are still zero, over body.size() - 8 bytes from
    // the start; hex characters 16 to 23 of it then overwrite the placeholder.
    const std::string hex = ZeltCloud::md5_hex(body.data(), body.size() - 8);
    body.replace(0, 8, hex.substr(16, 8));
    return encode_frame(0x52, body, kServerLinkKeys[0]);
}

TEST(LinkServerSession, ConnectPingQueryAndDisconnect) {
    LinkServer server;
    ASSERT_TRUE(server.start());
    RawClient c(server.port());
    ASSERT_TRUE(c.connected());

    c.send(connect_frame("carol#1"));
    // Reads the three-byte prefix first; its third byte is the body length, which holds only while
    // the CONNACK body is under 128 bytes and so needs one length byte.
    std::string ack = c.read(3);
    ASSERT_GE(ack.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(ack[0]), 0x20);
    const size_t body_len = static_cast<uint8_t>(ack[2]);
    ack += c.read(3 + body_len - ack.size());
    std::string body = ack.substr(3);
    // Server bodies arrive ciphered with the first link key; xor_body with the same key recovers
    // the plain fields.
    xor_body(body, kServerLinkKeys[0]);
    BodyCursor in(body);
    // Starts at 99 so a status left unread cannot pass the check for 0.
    uint16_t status = 99;
    std::string user;
    ASSERT_TRUE(in.u16(status));
    ASSERT_TRUE(in.str(user));
    EXPECT_EQ(status, 0);
    // The user id is the token before '#', as decide_connect gives for "carol#1".
    EXPECT_EQ(user, "carol");

    c.send(std::string("\xC0\xC0\x00", 3));
    // The ping is answered with the empty three-byte frame whose header is 0xD0.
    EXPECT_EQ(c.read(3), std::string("\xD0\xD0\x00", 3));

    c.send(query_frame(0x1234, "echo", "hello"));
    // 2 bytes of header and checksum, 1 length byte, 8 bytes ahead of the payload and the 5 bytes
    // of "hello": 16 in all.
    std::string qa = c.read(2 + 1 + 8 + 5);
    ASSERT_EQ(qa.size(), 16u);
    std::string qb = qa.substr(3);
    xor_body(qb, kServerLinkKeys[0]);
    // The ack echoes message id 0x1234 in its first two bytes; bytes 6 and 7 hold the status.
    EXPECT_EQ(qb.substr(0, 2), "\x12\x34");
    EXPECT_EQ(qb.substr(6, 2), std::string("\x00\x00", 2));  // status 0
    EXPECT_EQ(qb.substr(8), "hello");

    std::string bad = query_frame(7, "echo", "x");
    // 3 + 10 = 3 frame bytes + 8 digest bytes + the 2-byte topic length.
    bad[3 + 10] ^= 1;  // first topic byte: no longer matches the digest
    c.send(bad);
    // This frame carries reason 2, which stats reports as last_disconnect_reason; the server then
    // closes, so read(1) returns on the hang-up instead of waiting five seconds.
    c.send(encode_frame(0xE0, BodyWriter().u16(2).take(), kServerLinkKeys[0]));
    c.read(1);
    EXPECT_TRUE(c.closed());
    const LinkStats s = server.stats();
    EXPECT_EQ(s.connects, 1);
    EXPECT_EQ(s.token, "carol#1");
    EXPECT_EQ(s.client_id, "dev-1");
    EXPECT_EQ(s.pings, 1);
    // The bad-digest query still counts as a query, which gives 2 queries and 1 bad digest.
    EXPECT_EQ(s.queries, 2);
    EXPECT_EQ(s.bad_digests, 1);
    EXPECT_EQ(s.last_disconnect_reason, 2);
}

TEST(LinkServerSession, RefusalStatusesAndCorruptStream) {
    LinkServer server;
    ASSERT_TRUE(server.start());
    {
        // The enclosing scope closes this client before the second one connects, and its refused
        // login does not count as a corrupt stream.
        RawClient c(server.port());
        c.send(connect_frame("refuse:13"));
        // 3 frame bytes, 2 status bytes, a 2-byte length prefix and the 19 characters of "logged
        // in elsewhere": 26 bytes.
        std::string ack = c.read(3 + 2 + 2 + 19);
        ASSERT_EQ(ack.size(), 26u);
        std::string body = ack.substr(3);
        xor_body(body, kServerLinkKeys[0]);
        // Status 13 arrives as two bytes, high byte first.
        EXPECT_EQ(body.substr(0, 2), std::string("\x00\x0D", 2));
        EXPECT_EQ(body.substr(4), "logged in elsewhere");
    }
    RawClient c(server.port());
    c.send(std::string("\xC0\xC5\x00", 3));  // wrong checksum: the server hangs up
    c.read(1);
    EXPECT_TRUE(c.closed());
    // Only the bad-checksum stream is counted; the refused login in the first scope is not.
    EXPECT_EQ(server.stats().corrupt_streams, 1);
}

}  // namespace
}  // namespace ZeltDev
