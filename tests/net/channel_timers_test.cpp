// Keep-alive deadlines and acknowledgement expiry of a channel socket, driven
// by a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// The table against a plain ordered map: puts (new ids, ids come round
// again, ids that share home slots), takes of present and absent ids and
// growth well past the first 64 slots; every take finds exactly the waiter
// the model holds, and teardown hands the rest back in the order they were
// put.
TEST_F(ChannelAckMap, TableAgreesWithAPlainMap) {
    std::map<uint16_t, std::string> model;  // msgId -> topic of its waiter
    std::vector<uint16_t> put_order;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 20000; ++step) {
        // Ids spread over the whole range and crowded in a few home slots of
        // a 64- or 128-slot table, as after a wrap-around.
        const uint16_t id = next(4) == 0 ? static_cast<uint16_t>(next(65535) + 1)
                                         : static_cast<uint16_t>(1 + 64 * next(6) + next(3));
        if (next(3) != 0) {
            const std::string topic = "t" + std::to_string(step);
            auto displaced = map_.put(id, std::make_unique<CZwtpSendWaitting>(std::unique_ptr<ICallback>(), topic));
            auto it = model.find(id);
            ASSERT_EQ(displaced != nullptr, it != model.end()) << step;
            if (displaced) {
                EXPECT_EQ(displaced->topic(), it->second);
            }
            model[id] = topic;
            put_order.erase(std::remove(put_order.begin(), put_order.end(), id), put_order.end());
            put_order.push_back(id);
        } else {
            auto taken = map_.take(id);
            auto it = model.find(id);
            ASSERT_EQ(taken != nullptr, it != model.end()) << step;
            if (taken) {
                EXPECT_EQ(taken->topic(), it->second);
                model.erase(it);
                put_order.erase(std::remove(put_order.begin(), put_order.end(), id), put_order.end());
            }
        }
        ASSERT_EQ(map_.size(), model.size()) << step;
    }
    // Many at once: the table grows and keeps every id reachable.
    for (uint16_t id = 1000; id < 1700; ++id) {
        if (model.erase(id)) {
            EXPECT_NE(map_.take(id), nullptr);
            put_order.erase(std::remove(put_order.begin(), put_order.end(), id), put_order.end());
        }
        put(id, "bulk");
    }
    for (uint16_t id = 1000; id < 1700; id += 2) EXPECT_NE(map_.take(id), nullptr);
    for (uint16_t id = 1000; id < 1700; ++id)
        if (id % 2) put_order.push_back(id);
    std::vector<uint16_t> ids;
    for (ReleasedWaiter& r : map_.take_all()) ids.push_back(r.msg_id);
    EXPECT_EQ(ids, put_order);
    EXPECT_EQ(map_.size(), 0u);
}

// Expired waiters come back in the order they were put, also across the
// msgId wrap-around, and a second look within the same second finds nothing
// new.
TEST_F(ChannelAckMap, ExpiryInPutOrderAcrossTheWrap) {
    for (uint16_t id : {65534, 65535, 1, 2}) put(id, "ppMsg");
    clock_.advance(31000);
    put(3, "ppMsg");  // younger: stays
    EXPECT_EQ(expire(), (std::vector<uint16_t>{65534, 65535, 1, 2}));
    EXPECT_TRUE(expire().empty());
    clock_.advance(31000);
    EXPECT_EQ(expire(), (std::vector<uint16_t>{3}));
}

}  // namespace
}  // namespace ZeltCloud
