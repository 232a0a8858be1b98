/*
 * Exercises the TCP socket and its SocketHandler event loop against a loopback listener, covering
 * connecting, exchanging data, peer close, connect timeout and refusal, send refusal codes,
 * queueing of bytes the kernel does not take, and concurrent senders. Each test builds a
 * RecordingSocket, connects it, adds it to the handler and then drives the handler with loop_once
 * until a condition holds. Connect completion, reads, queued writes and close checks are all
 * observed only inside those loop iterations. A TransportLogCapture keeps log lines so tests can
 * check the reason strings, and a last test checks how system errors map to numbers.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <functional>
#include <memory>

#include "clock/clock.h"
#include "imlib/net/socket_errors.h"
#include "imlib/net/socket_handler.h"
#include "tests/net/socket_test_util.h"
#include "tests/net/transport_log_capture.h"

namespace ZeltCloud {
namespace {

// Runs handler iterations (short real polls) until `done` or a bound.
bool loop_until(SocketHandler& h, const std::function<bool()>& done, int max_iterations = 200) {
    // Checks `done` before every iteration, so it returns at once if the condition already holds.
    // It gives up after `max_iterations` loop_once calls.
    for (int i = 0; i < max_iterations; ++i) {
        if (done()) return true;
        h.loop_once(0, 10000);
    }
    // One last check catches a condition made true by the final iteration.
    return done();
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Byte i is (i*131 + i/256) mod 256. Since 256*131 is a multiple of 256, byte 256 is 1 where
    // byte 0 is 0, so a block shifted by 256 bytes does not compare equal.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 131 + i / 256);
    return v;
}

class TcpSocketTest : public ::testing::Test {
protected:
    // Connects a fresh socket to the listener and accepts the peer.
    void connect_pair() {
        // The timeout test shows what 4000 is: advancing the clock by 4000 leaves the socket
        // connecting, and one more unit fires the timeout.
        sock = std::make_unique<RecordingSocket>(&handler, 4000);
        ASSERT_NE(sock->connect("127.0.0.1", listener.port()), -1);
        // Added after connect() so the handler watches the new fd.
        handler.add(sock.get());
        peer = listener.accept_one();
        ASSERT_NE(peer, -1);
        // connected_calls is only raised from inside a handler iteration, so the loop must run
        // before the pair counts as connected.
        ASSERT_TRUE(loop_until(handler, [&] { return sock->connected_calls == 1; }));
    }
    void TearDown() override {
        sock.reset();
        // peer is -1 when a test has already closed it, so it is not closed twice.
        if (peer != -1) ::close(peer);
    }

    // Declared first, so the capture is installed before the handler and listener exist and is
    // destroyed after them.
    TransportLogCapture log;
    SocketHandler handler;
    LoopbackListener listener;
    std::unique_ptr<RecordingSocket> sock;
    int peer = -1;
};

TEST_F(TcpSocketTest, ConnectsThenExchangesData) {
    connect_pair();
    EXPECT_EQ(sock->state(), kTcpConnected);
    EXPECT_TRUE(sock->connected());
    EXPECT_TRUE(sock->is_usable());
    // Watch bits as the test messages use them: 1 is read, 2 is write, 4 is errors.
    EXPECT_EQ(handler.watch_bits(sock->fd()), 1 | 4) << "read and errors, not write";
    EXPECT_TRUE(log.contains("P-reason-C;;;tcp_connect;;;127.0.0.1:" + std::to_string(listener.port())));
    // Small frames go out at once: a request written right after an
    // acknowledgement must not wait for the peer's delayed ACK.
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(getsockopt(sock->fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);

    auto out = pattern(3000);
    // 3000 bytes are taken by the kernel at once, so send returns 0 with nothing left queued.
    ASSERT_EQ(sock->send(out.data(), out.size()), 0);
    EXPECT_EQ(read_bytes(peer, out.size()), out);

    auto in = pattern(5000);
    ASSERT_EQ(::send(peer, in.data(), in.size(), 0), long(in.size()));
    // The 5000 bytes may arrive over several reads, so the loop runs until all of them are in
    // `data`.
    ASSERT_TRUE(loop_until(handler, [&] { return sock->data.size() == in.size(); }));
    EXPECT_EQ(sock->data, in);
}

TEST_F(TcpSocketTest, PeerCloseReportsTimedOutAndLeavesTheLoop) {
    connect_pair();
    ::close(peer);
    peer = -1;
    ASSERT_TRUE(loop_until(handler, [&] { return !sock->disconnected.empty(); }));
    // A peer close is reported to the socket as kSockTimedOut.
    EXPECT_EQ(sock->disconnected, std::vector<int>{kSockTimedOut});
    EXPECT_TRUE(sock->end_of_stream());
    EXPECT_TRUE(sock->close_flag());
    EXPECT_FALSE(sock->connected());
    // Removal from the handler happens on a later iteration than the disconnect callback.
    EXPECT_TRUE(loop_until(handler, [&] { return handler.socket_count() == 0; }));
    EXPECT_EQ(sock->deletion_queued, 1);
    // After close, send refuses with -2, the same code as a never-connected socket.
    EXPECT_EQ(sock->send(reinterpret_cast<const uint8_t*>("x"), 1), -2);
    EXPECT_TRUE(log.contains("P-reason-C;;;send;;;socket closed"));
}

TEST_F(TcpSocketTest, ConnectThatNeverCompletesTimesOut) {
    ManualClock clk;
    // The scoped clock makes the socket's timeout read the manual clock, so time moves only
    // through advance().
    ScopedClock scoped(&clk);
    LoopbackListener blackhole(0);
    // With the accept queue full the connect never completes, so only the timeout can end it.
    ASSERT_TRUE(blackhole.fill_accept_queue());
    sock = std::make_unique<RecordingSocket>(&handler, 4000);
    ASSERT_NE(sock->connect("127.0.0.1", blackhole.port()), -1);
    handler.add(sock.get());
    EXPECT_EQ(sock->state(), kTcpConnecting);
    // -3 marks a socket that is still connecting. -2 marks a closed or invalid one.
    EXPECT_EQ(sock->send(reinterpret_cast<const uint8_t*>("x"), 1), -3) << "connecting, not connected";

    handler.loop_once(0, 20000);
    EXPECT_EQ(handler.watch_bits(sock->fd()), 2 | 4) << "a connecting socket waits for writability";
    // Exactly 4000 is not yet past the limit. The extra unit at 115 is what fires the timeout.
    clk.advance(4000);
    handler.loop_once(0, 20000);
    EXPECT_EQ(sock->state(), kTcpConnecting) << "the timeout fires only once it is exceeded";
    clk.advance(1);
    handler.loop_once(0, 0);
    EXPECT_EQ(sock->state(), kTcpClosed);
    EXPECT_EQ(sock->last_error(), kSockTimedOut);
    EXPECT_EQ(sock->connect_failed, std::vector<int>{kSockTimedOut});
    EXPECT_FALSE(sock->connecting());
    EXPECT_FALSE(sock->timer_armed());
    EXPECT_TRUE(log.contains("P-reason-C;;;tcp_timeout;;;timeout"));
    EXPECT_EQ(sock->fd(), -1) << "closed by the close check";
    EXPECT_EQ(handler.socket_count(), 0u);
    EXPECT_EQ(sock->connected_calls, 0);
}

TEST_F(TcpSocketTest, RefusedConnectFailsWith10061) {
    LoopbackListener closed;
    closed.stop();
    sock = std::make_unique<RecordingSocket>(&handler, 4000);
    // The refusal can come straight from connect() or later from the loop. Both paths must end
    // closed with kSockConnRefused.
    if (sock->connect("127.0.0.1", closed.port()) != -1) {
        handler.add(sock.get());
        ASSERT_TRUE(loop_until(handler, [&] { return sock->state() == kTcpClosed; }));
        EXPECT_EQ(sock->connect_failed, std::vector<int>{kSockConnRefused});
    }
    EXPECT_EQ(sock->state(), kTcpClosed);
    EXPECT_EQ(sock->last_error(), kSockConnRefused);
    EXPECT_EQ(sock->connected_calls, 0);
}

TEST_F(TcpSocketTest, SendRefusalCodes) {
    sock = std::make_unique<RecordingSocket>(&handler, 4000);
    const uint8_t b[1] = {1};
    EXPECT_EQ(sock->send(b, 1), -2);
    EXPECT_TRUE(log.contains("P-reason-C;;;send;;;socket invalid"));
}

TEST_F(TcpSocketTest, WhatTheKernelRefusesIsQueuedInBlocksAndFlushed) {
    connect_pair();
    // With a budget of 10000, the 50000 bytes leave 40000 queued. In blocks of 20480 (see 186)
    // that is ceil(40000/20480) = 2 blocks.
    sock->send_budget = 10000;
    auto out = pattern(50000);
    ASSERT_EQ(sock->send(out.data(), out.size()), 0);
    EXPECT_EQ(sock->queued_bytes(), 40000u);
    EXPECT_EQ(sock->queued_blocks(), 2u);
    EXPECT_EQ(handler.watch_bits(sock->fd()), 1 | 2 | 4) << "watched for writing while bytes wait";

    auto more = pattern(100);
    ASSERT_EQ(sock->send(more.data(), more.size()), 0) << "appended behind the queue";
    EXPECT_EQ(sock->queued_bytes(), 40100u);

    handler.loop_once(0, 10000);
    EXPECT_EQ(sock->queued_bytes(), 40100u) << "kernel still full";
    EXPECT_TRUE(log.contains("P-reason-C;;;send;;;buffer full"));

    // 20480 bytes empty the first block and 4520 come from the second, which held 19520 + 100.
    // That leaves 15100 in one block.
    sock->send_budget = 25000;  // takes the first block and part of the second
    handler.loop_once(0, 10000);
    EXPECT_EQ(sock->queued_bytes(), 15100u);
    EXPECT_EQ(sock->queued_blocks(), 1u);

    sock->send_budget = -1;
    ASSERT_TRUE(loop_until(handler, [&] { return sock->queued_bytes() == 0; }));
    EXPECT_EQ(handler.watch_bits(sock->fd()), 1 | 4);
    // The peer must see the first frame and then the appended 100 bytes, in order.
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_EQ(read_bytes(peer, out.size()), out);
}

TEST_F(TcpSocketTest, SmallKernelBufferQueuesAndDrainsInOrder) {
    connect_pair();
    int small = 4096;
    ::setsockopt(sock->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto out = pattern(2000000);
    ASSERT_EQ(sock->send(out.data(), out.size()), 0);
    size_t queued = sock->queued_bytes();
    ASSERT_GT(queued, 0u);
    // Blocks hold 20480 bytes, so e.g. 45000 queued bytes take 3 blocks.
    EXPECT_EQ(sock->queued_blocks(), (queued + 20479) / 20480);
    EXPECT_EQ(handler.watch_bits(sock->fd()), 1 | 2 | 4);

    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(1 << 16);
    // Each round drains the peer without blocking, so the small send buffer frees up and queued
    // blocks can flush.
    for (int i = 0; i < 20000 && got.size() < out.size(); ++i) {
        handler.loop_once(0, 1000);
        long n;
        while ((n = ::recv(peer, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_TRUE(got == out) << "received " << got.size() << " of " << out.size();
    EXPECT_EQ(sock->queued_bytes(), 0u);
}

TEST_F(TcpSocketTest, FramesSentFromSeveralThreadsArriveWhole) {
    connect_pair();
    int small = 4096;
    ::setsockopt(sock->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // 3 threads each send 300 frames of 1500 bytes. Each frame carries the thread, a big-endian
    // frame index and a filler byte t*50+i.
    constexpr int kThreads = 3, kFrames = 300;
    constexpr size_t kFrame = 1500;
    std::atomic<bool> stop{false};
    // The handler loop runs on its own thread, flushing queued bytes while the senders call send.
    std::thread loop([&] {
        while (!stop.load()) handler.loop_once(0, 1000);
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            std::vector<uint8_t> frame(kFrame);
            for (int i = 0; i < kFrames; ++i) {
                frame[0] = uint8_t(t);
                frame[1] = uint8_t(i >> 8);
                frame[2] = uint8_t(i);
                std::fill(frame.begin() + 3, frame.end(), uint8_t(t * 50 + i));
                ASSERT_EQ(sock->send(frame.data(), frame.size()), 0);
            }
        });
    }
    auto got = read_bytes(peer, kThreads * kFrames * kFrame, 5000);
    for (auto& s : senders) s.join();
    stop.store(true);
    loop.join();
    ASSERT_EQ(got.size(), kThreads * kFrames * kFrame);
    int next[kThreads] = {};
    // Checking every 1500-byte slot proves that each send reached the peer whole, with no other
    // thread's bytes inside it.
    for (size_t off = 0; off < got.size(); off += kFrame) {
        int t = got[off];
        ASSERT_LT(t, kThreads);
        int i = got[off + 1] << 8 | got[off + 2];
        ASSERT_EQ(i, next[t]++) << "frames of one thread stay in order";
        for (size_t k = 3; k < kFrame; ++k) ASSERT_EQ(got[off + k], uint8_t(t * 50 + i)) << "frame cut at " << off;
    }
}

TEST(SocketErrors, SystemErrorsMapToLinkNumbers) {
    const std::pair<int, int> cases[] = {
        {EWOULDBLOCK, 10035}, {EINPROGRESS, 10035}, {ECONNRESET, 10054}, {EPIPE, 10054},
        {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061}, {ENETDOWN, 10050},  {ENETUNREACH, 10051},
        {ENOTSOCK, 10038},    {EACCES, EACCES},
    };
    for (const auto& c : cases) EXPECT_EQ(map_socket_error(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace ZeltCloud
