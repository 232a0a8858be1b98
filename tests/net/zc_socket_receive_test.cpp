// Receiving on the channel socket from a loopback peer that writes raw frame
// bytes: nothing read from the socket is ever dropped, frame bodies are
// bounded before and after the CONNACK, and a body's memory follows the bytes
// that arrived.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <functional>
#include <memory>
#include <vector>

#include "imlib/net/socket_handler.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/net/zwtp_package.h"
#include "tests/net/socket_test_util.h"
#include "tests/net/transport_log_capture.h"

namespace ZeltCloud {
namespace {

// Header, checksum and length bytes of a frame with a body of `length`.
std::vector<uint8_t> frame_head(uint8_t header, uint32_t length) {
    uint8_t encoded[4];
    const size_t n = encode_remaining_length(length, encoded);
    uint8_t checksum = header;
    for (size_t i = 0; i < n; ++i) checksum ^= encoded[i];
    std::vector<uint8_t> out{header, checksum};
    for (size_t i = 0; i < n; ++i) out.push_back(encoded[i]);
    return out;
}

std::vector<uint8_t> body_pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

constexpr uint8_t kQueryAckHeader = 0x60;  // QUERYACK, qos 0
constexpr uint8_t kConnAckHeader = 0x20;

class ChannelSocketReceive : public ::testing::Test {
protected:
    void SetUp() override { open_pair(); }
    void TearDown() override { close_pair(); }

    // A channel socket without channel, connected to a peer of our own.
    void open_pair() {
        sock_ = std::make_unique<CZcSocket>(&handler_, nullptr, current_race_number(), 4000);
        ASSERT_NE(sock_->connect("127.0.0.1", listener_.port()), -1);
        handler_.add(sock_.get());
        peer_ = listener_.accept_one();
        ASSERT_NE(peer_, -1);
        ASSERT_TRUE(loop_until([&] { return sock_->connected(); }));
    }
    void close_pair() {
        sock_.reset();
        if (peer_ != -1) ::close(peer_);
        peer_ = -1;
    }

    bool loop_until(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) handler_.loop_once(0, 10000);
        return done();
    }
    // Sends the bytes and waits until all of them wait in the socket's
    // receive queue, so the next read sees them at once.
    void deliver(const std::vector<uint8_t>& bytes) {
        int before = 0;
        ASSERT_EQ(::ioctl(sock_->fd(), FIONREAD, &before), 0);
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), long(bytes.size()));
        int queued = 0;
        for (int i = 0; i < 1000 && size_t(queued) < before + bytes.size(); ++i) {
            ::ioctl(sock_->fd(), FIONREAD, &queued);
            if (size_t(queued) < before + bytes.size()) ::usleep(1000);
        }
        ASSERT_EQ(size_t(queued), before + bytes.size());
    }
    void acknowledge_session() {
        std::vector<uint8_t> connack = frame_head(kConnAckHeader, 2);
        connack.insert(connack.end(), {0, 0});
        deliver(connack);
        ASSERT_TRUE(loop_until([&] { return sock_->session_state() == kSessionConnected; }));
    }
    const LinkPacket* pending() { return sock_->ring().pending().get(); }

    TransportLogCapture log_;
    SocketHandler handler_;
    LoopbackListener listener_;
    std::unique_ptr<CZcSocket> sock_;
    int peer_ = -1;
};

TEST_F(ChannelSocketReceive, PartialHeaderInTheRingThenAFullReadLosesNoByte) {
    acknowledge_session();
    const uint32_t length = 60000;
    const std::vector<uint8_t> head = frame_head(kQueryAckHeader, length);
    const std::vector<uint8_t> body = body_pattern(length);

    // Only the header byte: it stays in the ring, the rest of the header missing.
    deliver({head[0]});
    ASSERT_TRUE(loop_until([&] { return sock_->ring().unread() == 1; }));

    // The rest of the header and more than one full read of body at once.
    std::vector<uint8_t> rest(head.begin() + 1, head.end());
    const size_t sent_body = 2 * TcpSocket::kRecvChunk + 100;
    rest.insert(rest.end(), body.begin(), body.begin() + long(sent_body));
    deliver(rest);
    ASSERT_TRUE(loop_until([&] { return pending() && pending()->received == sent_body; }))
        << "received " << (pending() ? pending()->received : 0) << " of " << sent_body;
    EXPECT_TRUE(std::equal(body.begin(), body.begin() + long(sent_body), pending()->body()));
    EXPECT_FALSE(log_.contains("P-reason-C;;;write_cbuf;;;overflow"));
    EXPECT_TRUE(sock_->connected());
}

TEST_F(ChannelSocketReceive, BodyLimitsBeforeAndAfterTheConnack) {
    struct Case {
        bool acknowledged;
        uint32_t length;
        bool accepted;
    };
    for (const Case& c : {Case{false, kMaxBodyBeforeConnAck, true}, Case{false, kMaxBodyBeforeConnAck + 1, false},
                          Case{false, 200u << 20, false}, Case{true, kMaxBodyBytes, true},
                          Case{true, kMaxBodyBytes + 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.acknowledged << " " << c.length);
        close_pair();
        open_pair();
        if (c.acknowledged) acknowledge_session();
        log_.clear();
        std::vector<uint8_t> bytes = frame_head(kQueryAckHeader, c.length);
        const std::vector<uint8_t> body = body_pattern(100);
        bytes.insert(bytes.end(), body.begin(), body.end());
        deliver(bytes);
        ASSERT_TRUE(loop_until([&] { return sock_->ring().unread() == 0 && (pending() || log_.any_starts_with(
                                                                                 "P-reason-C;;;parse_packet;;;len limit")); }));
        if (c.accepted) {
            ASSERT_NE(pending(), nullptr);
            EXPECT_EQ(pending()->received, 100u);
            // Memory follows what arrived, not what the header announced.
            EXPECT_LE(pending()->capacity, 4096u);
        } else {
            EXPECT_EQ(pending(), nullptr);
            EXPECT_TRUE(log_.contains("P-reason-C;;;parse_packet;;;len limit:" + std::to_string(c.length) + ">" +
                                      std::to_string(c.acknowledged ? kMaxBodyBytes : kMaxBodyBeforeConnAck)));
        }
    }
}

}  // namespace
}  // namespace ZeltCloud
