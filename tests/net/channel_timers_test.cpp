// Keep-alive deadlines and acknowledgement expiry of a channel socket, driven
// by a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "imlib/net/ack_map.h"
#include "imlib/net/pong_timer.h"

namespace ZeltCloud {
namespace {

TEST(ChannelPongTimer, TimeoutFollowsConnectRoundTrip) {
    struct Case {
        int64_t rtt, timeout;
    };
    for (const Case& c : {Case{0, 3000}, Case{1200, 3000}, Case{1500, 3000}, Case{1501, 3002}, Case{2000, 4000},
                          Case{5000, 10000}, Case{5001, 10000}, Case{6000, 10000}}) {
        PongTimer t;
        t.set_round_trip(c.rtt);
        EXPECT_EQ(t.timeout_ms(), c.timeout) << "rtt " << c.rtt;
        // The deadline is enforced: waiting up to the last millisecond before it.
        ASSERT_TRUE(t.start_ping(100000));
        EXPECT_EQ(t.check(100000 + c.timeout - 1, false), PongTimer::Check::kWaiting) << "rtt " << c.rtt;
        EXPECT_EQ(t.check(100000 + c.timeout, false), PongTimer::Check::kTimedOut) << "rtt " << c.rtt;
    }
}

TEST(ChannelPongTimer, PingsAreSpacedAndPongEndsTheWait) {
    PongTimer t;
    EXPECT_EQ(t.check(50000, false), PongTimer::Check::kIdle);  // no ping yet
    ASSERT_TRUE(t.start_ping(50000));
    EXPECT_FALSE(t.start_ping(59999));  // ping in progress
    t.on_pong();
    EXPECT_EQ(t.ping_time_ms(), 0);
    EXPECT_EQ(t.check(90000, false), PongTimer::Check::kIdle);
    EXPECT_TRUE(t.start_ping(59999));  // no ping outstanding any more
}

TEST(ChannelPongTimer, TrafficDuringPingPushesTheDeadline) {
    PongTimer t;
    ASSERT_TRUE(t.start_ping(10000));
    EXPECT_EQ(t.check(12000, false), PongTimer::Check::kWaiting);
    t.on_traffic();
    // The check after the traffic restarts the wait from its own moment.
    EXPECT_EQ(t.check(12500, false), PongTimer::Check::kWaiting);
    EXPECT_EQ(t.check(15499, false), PongTimer::Check::kWaiting);
    EXPECT_EQ(t.check(15500, false), PongTimer::Check::kTimedOut);
}

TEST(ChannelPongTimer, TrafficBeforeThePingDoesNotCount) {
    PongTimer t;
    t.on_traffic();  // no ping outstanding
    ASSERT_TRUE(t.start_ping(10000));
    EXPECT_EQ(t.check(13000, false), PongTimer::Check::kTimedOut);
}

TEST(ChannelPongTimer, LargeResponseSuspendsTheTimeout) {
    PongTimer t;
    ASSERT_TRUE(t.start_ping(10000));
    EXPECT_EQ(t.check(60000, true), PongTimer::Check::kIdle);
    // The response's final QUERYACK counts as traffic: the wait restarts then.
    t.on_traffic();
    EXPECT_EQ(t.check(60000, false), PongTimer::Check::kWaiting);
    EXPECT_EQ(t.check(62999, false), PongTimer::Check::kWaiting);
    EXPECT_EQ(t.check(63000, false), PongTimer::Check::kTimedOut);
}

TEST(ChannelPongTimer, StopEndsChecks) {
    PongTimer t;
    ASSERT_TRUE(t.start_ping(10000));
    t.stop();
    EXPECT_EQ(t.check(99000, false), PongTimer::Check::kIdle);
}

class ChannelAckMap : public ::testing::Test {
protected:
    ManualClock clock_{1700000000000LL};
    ScopedClock scoped_{&clock_};
    AckMap map_;

    void put(uint16_t id, const std::string& topic) {
        EXPECT_EQ(map_.put(id, std::make_unique<CZwtpSendWaitting>(std::unique_ptr<ICallback>(), topic)), nullptr);
    }
    std::vector<uint16_t> expire(int64_t large_end_s = 0, bool large = false) {
        std::vector<uint16_t> ids;
        for (auto& r : map_.take_expired(clock_.now_s(), large_end_s, large)) {
            EXPECT_NE(r.waiter, nullptr);
            ids.push_back(r.msg_id);
        }
        return ids;
    }
};

TEST_F(ChannelAckMap, ExpiresInThe31stSecondButNeverPullMsg) {
    put(1, "ppMsg");
    put(2, "pullMsg");
    put(3, "qryMsg");
    clock_.advance(30000);
    EXPECT_TRUE(expire().empty());
    clock_.advance(999);
    EXPECT_TRUE(expire().empty());
    clock_.advance(1);  // 31 s after creation
    EXPECT_EQ(expire(), (std::vector<uint16_t>{1, 3}));
    clock_.advance(3600 * 1000);
    EXPECT_TRUE(expire().empty());
    EXPECT_EQ(map_.size(), 1u);
    auto all = map_.take_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].topic, "pullMsg");
}

TEST_F(ChannelAckMap, LargeResponseSuspendsExpiryAndRestartsIt) {
    put(7, "ppMsg");
    clock_.advance(40000);
    EXPECT_TRUE(expire(0, true).empty());  // response still arriving
    const int64_t end_s = clock_.now_s();
    clock_.advance(30000);
    EXPECT_TRUE(expire(end_s, false).empty());
    clock_.advance(1000);
    EXPECT_EQ(expire(end_s, false), (std::vector<uint16_t>{7}));
}

TEST_F(ChannelAckMap, TakeResolvesOnceAndWrappedIdHandsBackTheOldWaiter) {
    put(9, "ppMsg");
    EXPECT_NE(map_.take(9), nullptr);
    EXPECT_EQ(map_.take(9), nullptr);  // logged "not in map"
    put(5, "old");
    auto displaced = map_.put(5, std::make_unique<CZwtpSendWaitting>(std::unique_ptr<ICallback>(), "new"));
    ASSERT_NE(displaced, nullptr);
    EXPECT_EQ(displaced->topic(), "old");
    auto current = map_.take(5);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->topic(), "new");
}

}  // namespace
}  // namespace ZeltCloud
