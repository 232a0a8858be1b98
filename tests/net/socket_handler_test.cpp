/*
 * Exercises SocketHandler's rules for admitting, removing and serving sockets, using FakeSocket
 * objects over socketpair descriptors the test owns. Sockets passed to add wait in a queue until
 * loop_once admits them. On admission, two sockets on one descriptor are settled by uid, at most
 * 64 sockets are held, and a socket already flagged for closing is closed and queued for deletion
 * instead of admitted. The same loop drops a socket whose descriptor was closed underneath it, and
 * serves descriptors numbered above FD_SETSIZE. FakeSocket only counts the callbacks it gets and
 * never closes its descriptor, so Pair closes both ends.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "imlib/net/socket_handler.h"
#include "imlib/net/zc_socket.h"
#include "tests/net/transport_log_capture.h"

namespace ZeltCloud {

// A plain socket over a descriptor the test owns (several fake sockets may
// claim the same number, as after descriptor reuse).
class FakeSocket : public ZCSocket {
public:
    FakeSocket(ISocketHandler* h, int fd) : ZCSocket(h) { set_fd(fd); }
    ~FakeSocket() override {
        // Leaving the handler on destruction is what frees a slot for a waiting socket in
        // AtMost64SocketsTheRestWait.
        if (ISocketHandler* h = handler()) h->remove(this);
        detach_handler();
        set_fd(-1);  // the test closes the descriptor
    }
    int close() override {
        ++close_calls;
        // Only the stored number is reset; the descriptor itself stays open for Pair to close.
        set_fd(-1);
        return 0;
    }
    void on_readable() override { ++readable; }
    void on_deletion_queued() override { ++deletion_queued; }
    void mark_closing() { set_close_flag(true); }

    int close_calls = 0;
    int readable = 0;
    int deletion_queued = 0;
};

namespace {

struct Pair {
    int fds[2] = {-1, -1};
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~Pair() {
        for (int f : fds)
            if (f != -1) ::close(f);
    }
};

class SocketHandlerTest : public ::testing::Test {
protected:
    TransportLogCapture log;
    SocketHandler handler;
};

TEST_F(SocketHandlerTest, SameDescriptorResolvedByUid) {
    Pair p;
    const int fd = p.fds[0];
    const std::string tag = "P-reason-C;;;sock_connect;;;Add:" + std::to_string(fd) + ",";
    FakeSocket older(&handler, fd);
    // Both sockets share one descriptor and are built in this order, so the second one has the
    // larger uid.
    FakeSocket newer(&handler, fd);
    ASSERT_LT(older.uid(), newer.uid());

    handler.add(&older);
    handler.loop_once(0, 0);
    ASSERT_TRUE(handler.is_valid(&older));

    // Adding an admitted socket again is ignored, with no deletion callback.
    handler.add(&older);  // same uid: ignored
    handler.loop_once(0, 0);
    EXPECT_TRUE(log.contains(tag + "add socket already in controlled queue (same uid)"));
    EXPECT_TRUE(handler.is_valid(&older));
    EXPECT_EQ(older.deletion_queued, 0);

    // A newer uid takes the descriptor's slot, and the socket it displaces is queued for deletion
    // once.
    handler.add(&newer);  // newer uid: replaces
    handler.loop_once(0, 0);
    EXPECT_TRUE(log.contains(tag + "replace socket already in controlled queue (newer uid)"));
    EXPECT_TRUE(handler.is_valid(&newer));
    EXPECT_FALSE(handler.is_valid(&older));
    EXPECT_EQ(older.deletion_queued, 1);

    // An older uid cannot evict the newer one, and the add queue is emptied rather than kept for a
    // retry.
    handler.add(&older);  // older uid: dropped
    handler.loop_once(0, 0);
    EXPECT_TRUE(log.contains(tag + "add socket already in controlled queue (older uid)"));
    EXPECT_TRUE(handler.is_valid(&newer));
    EXPECT_FALSE(handler.is_valid(&older));
    EXPECT_EQ(handler.socket_count(), 1u);
    EXPECT_EQ(handler.add_queue_size(), 0u);
}

TEST_F(SocketHandlerTest, AtMost64SocketsTheRestWait) {
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<std::unique_ptr<FakeSocket>> socks;
    for (int i = 0; i < 66; ++i) {
        pairs.push_back(std::make_unique<Pair>());
        socks.push_back(std::make_unique<FakeSocket>(&handler, pairs.back()->fds[0]));
        handler.add(socks.back().get());
    }
    const std::string limit = "P-reason-C;;;sock_connect;;;select:64,socket limitation";
    // Only 64 sockets are admitted and the other two stay queued; the limit is logged again on
    // each loop while they wait.
    handler.loop_once(0, 0);
    EXPECT_EQ(handler.socket_count(), 64u);
    EXPECT_EQ(handler.add_queue_size(), 2u);
    handler.loop_once(0, 0);
    EXPECT_EQ(log.count(limit), 2u) << "logged on every iteration";

    // Destroying a socket frees a slot, which the next loop gives to the first socket still
    // queued, socks[64], and not to socks[65].
    socks[3].reset();  // leaves the map; one waiting socket gets in
    handler.loop_once(0, 0);
    EXPECT_EQ(handler.socket_count(), 64u);
    EXPECT_EQ(handler.add_queue_size(), 1u);
    EXPECT_TRUE(handler.is_valid(socks[64].get()));
    EXPECT_FALSE(handler.is_valid(socks[65].get()));

    // Readiness is still delivered with a full map.
    ASSERT_EQ(::write(pairs[64]->fds[1], "x", 1), 1);
    handler.loop_once(0, 10000);
    EXPECT_EQ(socks[64]->readable, 1);
}

TEST_F(SocketHandlerTest, SocketMarkedForClosingIsClosedOnAdmission) {
    Pair p;
    FakeSocket s(&handler, p.fds[0]);
    s.mark_closing();
    handler.add(&s);
    handler.loop_once(0, 0);
    EXPECT_TRUE(log.contains("P-reason-C;;;sock_connect;;;Add:" + std::to_string(p.fds[0]) +
                             ",added socket with SetCloseAndDelete() true"));
    // Admission closes the socket once and queues it for deletion instead of placing it in the
    // map.
    EXPECT_EQ(s.close_calls, 1);
    EXPECT_EQ(s.deletion_queued, 1);
    EXPECT_EQ(handler.socket_count(), 0u);
}

TEST_F(SocketHandlerTest, RemoveFindsQueuedSockets) {
    Pair p;
    FakeSocket s(&handler, p.fds[0]);
    handler.add(&s);
    // The socket is removed while still queued, before any loop has run, so the next loop admits
    // nothing.
    handler.remove(&s);
    EXPECT_TRUE(log.contains("P-reason-C;;;sock_rm;;;socket(add) null"));
    handler.loop_once(0, 0);
    EXPECT_EQ(handler.socket_count(), 0u);

    // Descriptor -1 is turned away at admission with its own log line.
    FakeSocket invalid(&handler, -1);
    handler.add(&invalid);
    handler.loop_once(0, 0);
    EXPECT_TRUE(log.contains("P-reason-C;;;sock_connect;;;Invalid socket"));
}

TEST_F(SocketHandlerTest, DescriptorClosedBehindTheLoopIsDropped) {
    Pair p;
    const int fd = p.fds[0];
    FakeSocket s(&handler, fd);
    handler.add(&s);
    handler.loop_once(0, 0);
    ASSERT_TRUE(handler.is_valid(&s));
    ::close(fd);
    p.fds[0] = -1;
    handler.loop_once(0, 10000);
    EXPECT_TRUE(log.contains("P-code-C;;;rebuild_fdset;;;" + std::to_string(fd)));
    EXPECT_EQ(s.deletion_queued, 1);
    EXPECT_FALSE(handler.is_valid(&s));
    EXPECT_EQ(handler.watch_bits(fd), 0);
    EXPECT_EQ(s.readable, 0);
}

TEST_F(SocketHandlerTest, DescriptorAboveFdSetSizeIsServed) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const int high = FD_SETSIZE + 100;
    // The test is skipped when the hard limit cannot reach the descriptor; otherwise the soft
    // limit is raised just past it.
    if (lim.rlim_max <= rlim_t(high)) GTEST_SKIP() << "descriptor limit too low";
    if (lim.rlim_cur <= rlim_t(high)) {
        lim.rlim_cur = rlim_t(high) + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    Pair p;
    // The descriptor is duplicated to a number above FD_SETSIZE, which a fixed-size fd_set cannot
    // mark.
    ASSERT_EQ(::dup2(p.fds[0], high), high);
    {
        // The socket is scoped so that it leaves the handler before the duplicated descriptor is
        // closed.
        FakeSocket s(&handler, high);
        handler.add(&s);
        handler.loop_once(0, 0);
        // The socket is watched with bits 1 and 4, and once its peer writes it gets its readable
        // callback.
        EXPECT_EQ(handler.watch_bits(high), 1 | 4);
        ASSERT_EQ(::write(p.fds[1], "x", 1), 1);
        handler.loop_once(0, 100000);
        EXPECT_EQ(s.readable, 1);
    }
    ::close(high);
}

}  // namespace
}  // namespace ZeltCloud
