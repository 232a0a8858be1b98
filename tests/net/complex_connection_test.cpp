/*
 * Drives complexconnection against loopback listeners and a manual clock; it races connects to a
 * list of addresses on a SocketHandler and returns the first socket to connect. The fixture's
 * factory builds a RecordingSocket per attempt and keeps a raw pointer to each in made, and the
 * observer collects one report per finished attempt. Every loop iteration advances the clock 500
 * ms through on_iteration, so the connect timeout and the gaps between staggered starts pass in a
 * few iterations. A filled backlog-0 listener stands for an address that never answers, and a
 * stopped listener for one that refuses.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clock/clock.h"
#include "imlib/net/complex_connection.h"
#include "imlib/net/socket_errors.h"
#include "imlib/net/socket_handler.h"
#include "tests/net/socket_test_util.h"
#include "tests/net/transport_log_capture.h"

namespace ZeltCloud {
namespace {

struct Report {
    AddressRecord record;
    bool connected;
};

struct RecordingObserver : ZCConnectObserver {
    std::vector<Report> reports;
    void result(const AddressRecord& r, bool connected) override { reports.push_back({r, connected}); }
};

class ComplexConnection : public ::testing::Test {
protected:
    ComplexConnection() {
        settings.poll_timeout_ms = 20;
        // Each race iteration moves fake time forward 500 ms, so the 4000 ms default timeout runs
        // out after about eight iterations.
        settings.on_iteration = [this] { clk.advance(500); };
    }

    TcpSocket* race(const std::vector<AddressRecord>& addresses) {
        // The factory ignores the address it is given and records sockets in creation order, so
        // made[i] is the i-th attempt started.
        RaceSocketFactory make = [this](ISocketHandler& h, const AddressRecord&, int64_t timeout) {
            auto* s = new RecordingSocket(&h, timeout);
            made.push_back(s);
            return s;
        };
        return complexconnection(handler, make, addresses, &observer, settings);
    }

    static AddressRecord addr(uint16_t port, uint16_t reserved = 0) {
        AddressRecord a;
        a.host = "127.0.0.1";
        a.port = port;
        a.reserved = reserved;
        return a;
    }

    ManualClock clk;
    ScopedClock scoped{&clk};
    TransportLogCapture log;
    SocketHandler handler;
    RaceSettings settings;
    RecordingObserver observer;
    std::vector<RecordingSocket*> made;  // not owned
};

TEST_F(ComplexConnection, EmptyListReturnsNothingAtOnce) {
    // With no address there is no socket at all and no observer report, yet both log lines are
    // still written, with the default 4000 ms timeout.
    EXPECT_EQ(race({}), nullptr);
    EXPECT_TRUE(log.contains("P-reason-C;;;complexconnection;;;vecaddr size:0,m_timeout:4000"));
    EXPECT_TRUE(log.contains("P-reason-C;;;complexconnection;;;retsocket:-1,totalcost:0"));
    EXPECT_TRUE(observer.reports.empty());
}

TEST_F(ComplexConnection, StaggeredStartsAndTheFirstToCompleteWins) {
    LoopbackListener blackhole(0);
    ASSERT_TRUE(blackhole.fill_accept_queue());
    LoopbackListener good;
    std::vector<int64_t> starts;
    // The race reads connect start times from its sockets; collect them as
    // each iteration ends.
    settings.on_iteration = [&] {
        for (size_t i = starts.size(); i < made.size(); ++i)
            if (made[i]->connect_start_ms()) starts.push_back(made[i]->connect_start_ms());
        clk.advance(500);
    };
    // Both blackhole addresses hang, so the third address starts only after two stagger gaps and
    // is the one that connects; the reserved values 7, 8 and 9 let the winning report be matched
    // to its address.
    std::unique_ptr<TcpSocket> winner(race({addr(blackhole.port(), 7), addr(blackhole.port(), 8), addr(good.port(), 9)}));
    ASSERT_NE(winner, nullptr);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(winner.get(), made[2]);
    EXPECT_EQ(winner->state(), kTcpConnected);
    ASSERT_EQ(starts.size(), 3u);
    // Each stagger gap is at least 2000 ms of fake time and less than 2500, that is, within one
    // 500 ms clock step of the threshold.
    EXPECT_GE(starts[1] - starts[0], 2000);
    EXPECT_LT(starts[1] - starts[0], 2500);
    EXPECT_GE(starts[2] - starts[1], 2000);

    ASSERT_EQ(observer.reports.size(), 3u) << "every attempt is reported once";
    int connected = 0;
    for (const Report& r : observer.reports) {
        if (r.connected) {
            ++connected;
            EXPECT_EQ(r.record.port, good.port());
            EXPECT_EQ(r.record.reserved, 9);
            EXPECT_EQ(r.record.error, 0);
        } else {
            EXPECT_EQ(r.record.port, blackhole.port());
        }
    }
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(log.any_starts_with("P-reason-C;;;complexconnection;;;retsocket:" + std::to_string(winner->fd()) +
                                    ",totalcost:"));
    EXPECT_EQ(handler.socket_count(), 1u) << "losers left the loop";
}

TEST_F(ComplexConnection, NeverAnsweringAddressTimesOutAndTheNextIsTried) {
    LoopbackListener blackhole(0);
    ASSERT_TRUE(blackhole.fill_accept_queue());
    LoopbackListener refused;
    refused.stop();
    // With one attempt at a time, the refused address starts only after the first attempt gives
    // up, so the reports arrive in address order.
    settings.max_concurrent = 1;
    EXPECT_EQ(race({addr(blackhole.port()), addr(refused.port())}), nullptr);
    ASSERT_EQ(observer.reports.size(), 2u);
    EXPECT_FALSE(observer.reports[0].connected);
    EXPECT_EQ(observer.reports[0].record.error, kSockTimedOut);
    // Elapsed time lands past the 4000 ms timeout but no more than one 500 ms clock step beyond
    // it.
    EXPECT_GT(observer.reports[0].record.elapsed, 4000);
    EXPECT_LE(observer.reports[0].record.elapsed, 4500);
    EXPECT_FALSE(observer.reports[1].connected);
    EXPECT_EQ(observer.reports[1].record.error, kSockConnRefused);
    EXPECT_EQ(handler.socket_count(), 0u);
}

}  // namespace
}  // namespace ZeltCloud
