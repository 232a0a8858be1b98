// Network events: the route watcher reports only appearances and
// disappearances of the default route from a (fake) source, through the
// platform's network listeners; the netlink reader takes only whole, well
// formed messages.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "imlib/app/platform_posix.h"
#include "imlib/app/route_watcher.h"
#include "tests/app/app_test_support.h"

namespace ZeltIM {
namespace {

using testing_support::eventually;

// A routing table that the test changes; every change wakes the watcher.
class FakeRouteSource final : public RouteSource {
public:
    // present is the answer hasDefaultRoute gives before the watcher has taken any change.
    explicit FakeRouteSource(bool present) : present_(present) {}
    // Only queues the new state. present_ changes when waitChange takes it, so the watcher sees
    // every set in order, repeats included.
    void set(bool present) {
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.push_back(present);
        cv_.notify_all();
    }
    bool hasDefaultRoute() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return present_;
    }
    // Blocks until a change is queued or the source is closed. Closing wins, so changes still
    // queued at close are dropped, and false tells the caller to stop.
    bool waitChange() override {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || !changes_.empty(); });
        if (closed_) return false;
        present_ = changes_.front();
        changes_.pop_front();
        return true;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool present_;
    bool closed_ = false;
    std::deque<bool> changes_;
};

// The watcher's thread writes here while the test thread reads, so both sides take the mutex.
struct NetworkLog : NetworkListener {
    std::mutex mutex;
    std::vector<int32_t> values;
    void onNetworkChanged(int32_t value) override {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<int32_t> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

TEST(RouteWatcherTest, PlatformListenersHearOnlyChangesOfTheDefaultRoute) {
    Platform_Posix p;
    NetworkLog log;
    p.addNetworkListener(&log);
    auto source = std::make_unique<FakeRouteSource>(true);
    FakeRouteSource* fake = source.get();
    p.watchRoutes(std::move(source));
    fake->set(true);   // unchanged: nothing
    fake->set(false);  // gone: 0
    fake->set(false);
    fake->set(true);   // back: 1
    // Waits for the two real changes. The exact comparison below checks that the repeated true and
    // false added nothing.
    ASSERT_TRUE(eventually([&] { return log.get().size() >= 2; }));
    EXPECT_EQ(log.get(), (std::vector<int32_t>{0, 1}));
    p.removeNetworkListener(&log);
    // This change comes after the listener was removed, so the log must stay as it was whether or
    // not the watcher reports it.
    fake->set(false);
    p.watchRoutes(std::make_unique<FakeRouteSource>(false));  // the first watcher ends here
    EXPECT_EQ(log.get(), (std::vector<int32_t>{0, 1}));
}

// Builds one route message.
std::vector<uint8_t> route_message(uint16_t type, uint8_t family, uint8_t dst_len, uint8_t table, uint8_t kind,
                                   uint32_t length_override = 0) {
    // The buffer is sized to the aligned length of a header plus rtmsg, whatever length_override
    // says, so an override makes the header's length disagree with the bytes actually present.
    std::vector<uint8_t> bytes(NLMSG_SPACE(sizeof(rtmsg)));
    nlmsghdr header{};
    // Zero means the true length. A nonzero value lets a case claim more bytes than exist (4000)
    // or fewer than a header (8, below the 16-byte nlmsghdr).
    header.nlmsg_len = length_override ? length_override : NLMSG_LENGTH(sizeof(rtmsg));
    header.nlmsg_type = type;
    rtmsg route{};
    route.rtm_family = family;
    route.rtm_dst_len = dst_len;
    route.rtm_table = table;
    route.rtm_type = kind;
    std::memcpy(bytes.data(), &header, sizeof header);
    // The route body starts at NLMSG_HDRLEN, the aligned header size, which is where NLMSG_DATA
    // points.
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &route, sizeof route);
    return bytes;
}

std::vector<uint8_t> done_message() {
    // NLMSG_DONE carries an int payload, so it is sized and aligned the same way as a route
    // message.
    std::vector<uint8_t> bytes(NLMSG_SPACE(sizeof(int)));
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(int));
    header.nlmsg_type = NLMSG_DONE;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    // Each part is already padded to netlink alignment, so parts joined back to back sit where the
    // next header is expected.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(RouteWatcherTest, NetlinkReaderCountsDefaultRoutesOfWholeMessagesOnly) {
    const auto v4_default = route_message(RTM_NEWROUTE, AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST);
    const auto v6_default = route_message(RTM_NEWROUTE, AF_INET6, 0, RT_TABLE_MAIN, RTN_UNICAST);
    const auto subnet = route_message(RTM_NEWROUTE, AF_INET, 24, RT_TABLE_MAIN, RTN_UNICAST);
    const auto local_table = route_message(RTM_NEWROUTE, AF_INET, 0, RT_TABLE_LOCAL, RTN_UNICAST);
    const auto unreachable = route_message(RTM_NEWROUTE, AF_INET6, 0, RT_TABLE_MAIN, RTN_UNREACHABLE);
    const auto deleted = route_message(RTM_DELROUTE, AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        int count;
        bool done;
        bool touches;
    };
    // By these expectations, only RTM_NEWROUTE counts, and only with destination length 0, the
    // main table and type unicast, for IPv4 and IPv6 alike. A deleted default route counts nothing
    // but still touches the default route. A length past the buffer or below a header fails the
    // call, while a bare header, a buffer shorter than a header and an empty buffer succeed with
    // nothing found.
    const std::vector<Case> cases = {
        {"v4 and v6 default, done", join({v4_default, v6_default, done_message()}), true, 2, true, true},
        {"subnet, local table, unreachable", join({subnet, local_table, unreachable}), true, 0, false, false},
        {"deleted default", deleted, true, 0, false, true},
        {"length beyond the buffer", route_message(RTM_NEWROUTE, AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST, 4000),
         false, 0, false, false},
        {"length below a header", route_message(RTM_NEWROUTE, AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST, 8), false,
         0, false, false},
        {"header without a route body", route_message(RTM_NEWROUTE, AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST,
                                                      NLMSG_HDRLEN),
         true, 0, false, false},
        {"cut in the middle", std::vector<uint8_t>(v4_default.begin(), v4_default.begin() + 10), true, 0, false,
         false},
        {"empty", {}, true, 0, false, false},
    };
    for (const Case& c : cases) {
        // Both outputs start cleared, so a case expecting zero or false fails if the reader wrote
        // anything.
        int count = 0;
        bool done = false;
        EXPECT_EQ(count_default_routes(c.bytes.data(), c.bytes.size(), &count, &done), c.ok) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_EQ(done, c.done) << c.name;
        EXPECT_EQ(touches_default_route(c.bytes.data(), c.bytes.size()), c.touches) << c.name;
    }
}

TEST(RouteWatcherTest, NetlinkSourceOpensAndStopsWhenAvailable) {
    std::unique_ptr<NetlinkRouteSource> source = NetlinkRouteSource::open();
    // open returns null where no netlink socket can be made; the test skips there instead of
    // failing.
    if (!source) GTEST_SKIP() << "no netlink here";
    (void)source->hasDefaultRoute();  // answers without blocking
    RouteWatcher watcher(std::move(source), [](int32_t) {});
    // The destructor closes the source and joins the thread.
}

}  // namespace
}  // namespace ZeltIM
