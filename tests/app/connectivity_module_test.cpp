// The connectivity module without a server: the status machine (every code of
// the status table, sticky statuses, token clearing, reconnect scheduling),
// the reconnect backoff on the driven clock, address splitting, server list
// reordering, network and background events. The client core is not
// initialised here, so an attempt that reaches it is answered 33001 at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imlib/app/connection_status.h"
#include "imlib/app/connectivity_module.h"
#include "imlib/app/reconnect_backoff.h"
#include "imlib/app/server_address.h"
#include "imlib/app/timer_service.h"
#include "imlib/app/zelt_im_lib.h"
#include "imlib/core/client.h"
#include "tests/app/app_test_support.h"

namespace ZeltIM {
namespace {

using testing_support::eventually;
using Module = ConnectivityModule;
using ZeltCloud::ServerEntry;

struct StatusRecorder : ConnectionStatusListener {
    std::vector<std::pair<int32_t, std::string>> calls;  // loop thread only
    void onConnectionStatusChanged(int32_t status, const std::string& message) override {
        calls.emplace_back(status, message);
    }
};

class ConnectivityModuleTest : public testing_support::LoopFixture {
protected:
    ConnectivityModuleTest() { platform_.setMainLoop(loop_); }
    ~ConnectivityModuleTest() override { stop_loop(); }
    void SetUp() override {
        TimerService::instance().start();
        ZeltIMLib::instance().addConnectionStatusListener(&listener_);
    }
    // Runs on the loop thread and waits until what it posted has run too.
    void loop_step(const std::function<void()>& fn) {
        run_on_loop(fn);
        ASSERT_TRUE(loop_->loop().wait_idle());
    }
    // Moves the clock and lets due timers run on the loop.
    void advance(int64_t ms) {
        const int posted = loop_->posted();
        clock_.advance(ms);
        TimerService::instance().wake();
        (void)eventually([&] { return loop_->posted() > posted; }, 500);
        ASSERT_TRUE(loop_->loop().wait_idle());
    }
    std::vector<std::pair<int32_t, std::string>> calls() {
        std::vector<std::pair<int32_t, std::string>> out;
        run_on_loop([&] { out = listener_.calls; });
        return out;
    }

    testing_support::RecordingPlatform platform_;
    Module& module_ = Module::instance();
    StatusRecorder listener_;
    const std::vector<ServerEntry> two_servers_{{"a", 1, 0}, {"b", 2, 0}};
};

TEST_F(ConnectivityModuleTest, StatusTable) {
    enum Kind { CR = Module::kConnectResult, EX = Module::kConnectionException };
    struct Row {
        int32_t before;
        int kind;
        int32_t code;
        int32_t after;
        bool token_kept;
        bool reconnect;
        bool background = false;
    };
    const std::vector<Row> rows = {
        {10, CR, 0, 0, true, false},
        {10, CR, 30002, 1, true, true},
        {10, CR, 31010, 6, true, false},
        {10, EX, 31010, 6, false, false},  // an exception with 31010 also drops the token
        {10, CR, 31006, 8, true, false},
        {10, CR, 32061, 8, true, false},
        {10, CR, 31001, 9, true, false},
        {10, CR, 31002, 9, true, false},
        {10, CR, 31003, 9, true, false},
        {10, CR, 31005, 9, true, false},
        {10, CR, 31007, 9, true, false},
        {10, CR, 31008, 9, true, false},
        {10, CR, 31009, 13, false, false},
        {10, EX, 31011, 13, false, false},
        {10, CR, 30010, 30010, true, false},
        {10, CR, 30015, 30015, true, true},
        {10, CR, 30018, 30018, true, false},
        {10, CR, 31004, 31004, false, false},
        {10, EX, 31004, 31004, false, false},
        {10, CR, 31023, 31023, false, false},
        {10, CR, 32054, 11, true, true},
        {10, CR, 12345, 11, true, true},
        {10, CR, 30011, 11, true, true},
        {0, EX, 30011, 11, true, true},  // the link dropped while connected
        {8, CR, 30011, 30011, true, false},
        {9, EX, 30011, 30011, true, false},
        {13, CR, 30011, 30011, true, false},
        {30010, EX, 30011, 30011, true, false},
        {30015, CR, 30011, 30011, true, false},
        {30018, CR, 30011, 30011, true, false},
        {1, CR, 30011, 11, true, true},
        {10, EX, 0, 0, true, false},
        // Sticky statuses hold against results and exceptions.
        {12, CR, 0, 12, true, false},
        {6, CR, 0, 6, true, false},
        {31004, EX, 30011, 31004, true, false},
        {31023, CR, 0, 31023, true, false},
        // In the background nothing reconnects.
        {10, CR, 30011, 11, true, false, true},
        {10, EX, 30002, 1, true, false, true},
    };
    for (const Row& r : rows) {
        const std::string label = std::to_string(r.before) + (r.kind == CR ? " result " : " exception ") +
                                  std::to_string(r.code) + (r.background ? " (background)" : "");
        int32_t after = -1;
        std::string token;
        bool scheduled = false;
        size_t notified = 0;
        loop_step([&] {
            module_.restoreState(r.before, "tk", r.background, two_servers_);
            listener_.calls.clear();
            module_.handleEvent(r.kind, r.code, "text");
            after = module_.status();
            token = module_.token();
            scheduled = module_.reconnectTimer() != kNoTimer;
            notified = listener_.calls.size();
            if (notified) {
                EXPECT_EQ(listener_.calls[0], std::make_pair(after, std::string("text"))) << label;
            }
        });
        EXPECT_EQ(after, r.after) << label;
        EXPECT_EQ(token.empty(), !r.token_kept) << label;
        EXPECT_EQ(scheduled, r.reconnect) << label;
        EXPECT_EQ(notified, 1u) << label;
    }
    loop_step([&] { module_.restoreState(11, "", false, {}); });
}

TEST_F(ConnectivityModuleTest, ServerListEffectsOfCodesAndAttemptReports) {
    const std::vector<ServerEntry> three{{"a", 1, 0}, {"b", 2, 0}, {"c", 3, 0}};
    auto hosts = [&] {
        std::string s;
        for (const ServerEntry& e : module_.servers()) s += e.host;
        return s;
    };
    // 31006 empties the list.
    loop_step([&] {
        module_.restoreState(10, "tk", false, three);
        module_.handleEvent(Module::kConnectResult, 31006, "");
    });
    EXPECT_EQ(hosts(), "");

    // A failed attempt on the first address moves it to the end; one on
    // another address, or with a single entry, changes nothing.
    loop_step([&] { module_.restoreState(10, "tk", false, three); });
    module_.onCollection({"a", 1, 0, 5, 10061});
    EXPECT_EQ(hosts(), "bca");
    module_.onCollection({"c", 3, 0, 5, 10061});
    EXPECT_EQ(hosts(), "bca");
    module_.onCollection({"b", 2, 0, 5, 0});  // success: stays first
    EXPECT_EQ(hosts(), "bca");

    // 32054 moves the last good address to the end when it is first.
    module_.onCollection({"b", 2, 1, 5, 0});  // remembered as last good (flag set)
    loop_step([&] { module_.handleEvent(Module::kConnectResult, 32054, ""); });
    EXPECT_EQ(hosts(), "cab");
    EXPECT_TRUE(platform_.has("ConnectivityModule", "connect result:10061,0,a:1"));
    EXPECT_TRUE(platform_.has("ConnectivityModule", "exception status:32054"));
    loop_step([&] { module_.restoreState(11, "", false, {}); });
}

TEST_F(ConnectivityModuleTest, ReconnectBacksOffWhileAttemptsFailAndResetsOnNetworkOrConnect) {
    module_.setBackoff(ReconnectBackoff(7));
    // Connected, then the link drops: the first retry comes after 5000 ms.
    loop_step([&] {
        module_.restoreState(0, "tk", false, two_servers_);
        module_.handleEvent(Module::kConnectionException, 30011, "");
    });
    std::vector<int64_t> delays;
    loop_step([&] { delays.push_back(module_.lastReconnectDelayMs()); });
    EXPECT_EQ(delays[0], 5000);

    // Each retry reaches the uninitialised client core, which refuses at
    // once (33001 → status 11): the next retry waits longer.
    for (int i = 0; i < 6; ++i) {
        advance(delays.back() - 1);
        int32_t status = -1;
        run_on_loop([&] { status = module_.status(); });
        EXPECT_EQ(status, 11) << "retry " << i << " came early";
        advance(2);
        loop_step([&] { delays.push_back(module_.lastReconnectDelayMs()); });
    }
    const std::vector<std::pair<int64_t, int64_t>> bounds = {
        {5000, 5000}, {8000, 12000}, {16000, 24000}, {32000, 48000}, {48000, 72000}, {48000, 72000}, {48000, 72000}};
    ASSERT_EQ(delays.size(), bounds.size());
    for (size_t i = 0; i < delays.size(); ++i) {
        EXPECT_GE(delays[i], bounds[i].first) << i;
        EXPECT_LE(delays[i], bounds[i].second) << i;
    }

    // Network available: back to the first delay.
    module_.onNetworkChanged(1);
    ASSERT_TRUE(loop_->loop().wait_idle());
    int64_t after_network = 0;
    loop_step([&] { after_network = module_.lastReconnectDelayMs(); });
    EXPECT_EQ(after_network, 5000);
    loop_step([&] { module_.restoreState(11, "", false, {}); });
}

TEST(ReconnectBackoffTest, SequenceIsSpreadAndCappedAndResets) {
    // Many clients with their own seeds do not retry in lockstep after the first.
    std::vector<int64_t> seconds_retry;
    for (uint32_t seed = 0; seed < 50; ++seed) {
        ReconnectBackoff b(seed);
        EXPECT_EQ(b.next_delay_ms(), 5000);
        seconds_retry.push_back(b.next_delay_ms());
        for (int i = 0; i < 30; ++i) EXPECT_LE(b.next_delay_ms(), 72000);
        b.reset();
        EXPECT_EQ(b.next_delay_ms(), 5000);
    }
    std::sort(seconds_retry.begin(), seconds_retry.end());
    EXPECT_GT(seconds_retry.back() - seconds_retry.front(), 1000);
}

TEST_F(ConnectivityModuleTest, ConnectRefusalsAndRepeats) {
    // Empty token: logged, nothing changes, nobody is told.
    loop_step([&] {
        module_.restoreState(11, "", false, {});
        module_.connect("", "u", {"127.0.0.1:1"}, 0, 0, "sdk", 0);
    });
    EXPECT_TRUE(platform_.has("ConnectivityModule", "token empty"));
    EXPECT_EQ(module_.status(), 11);
    EXPECT_TRUE(calls().empty());

    // A first connect: 10 is told, the (uninitialised) core answers 33001,
    // which maps to 11. The token appears in the log only as a prefix.
    loop_step([&] { module_.connect("secret-token", "u", {"127.0.0.1:1"}, 0, 0, "sdk", 0); });
    EXPECT_TRUE(platform_.has("ConnectivityModule", "token:secr...(12),userId:u"));
    EXPECT_EQ(calls(), (std::vector<std::pair<int32_t, std::string>>{{10, ""}, {11, ""}}));

    // The same token again: the current status is told again, the core is not called.
    loop_step([&] { listener_.calls.clear(); });
    loop_step([&] { module_.connect("secret-token", "u", {"127.0.0.1:1"}, 0, 0, "sdk", 0); });
    EXPECT_EQ(calls(), (std::vector<std::pair<int32_t, std::string>>{{11, ""}}));
    EXPECT_TRUE(platform_.has("ConnectivityModule", "do not reconnect,SDK will do it"));
    loop_step([&] { module_.disconnect(1); });
    EXPECT_EQ(module_.status(), 12);
}

TEST_F(ConnectivityModuleTest, NetworkEvents) {
    // Lost: the unchanged status is told with an empty message.
    loop_step([&] {
        module_.restoreState(11, "tk", false, two_servers_);
        listener_.calls.clear();
    });
    module_.onNetworkChanged(0);
    ASSERT_TRUE(loop_->loop().wait_idle());
    EXPECT_EQ(calls(), (std::vector<std::pair<int32_t, std::string>>{{11, ""}}));

    // After 31004 the token is gone: network available starts nothing.
    loop_step([&] {
        module_.restoreState(10, "tk", false, two_servers_);
        module_.handleEvent(Module::kConnectResult, 31004, "");
        listener_.calls.clear();
    });
    module_.onNetworkChanged(1);
    ASSERT_TRUE(loop_->loop().wait_idle());
    EXPECT_EQ(module_.status(), 31004);
    EXPECT_TRUE(calls().empty());

    // Available with a token and status 11: an attempt starts (status 10,
    // not told), which the uninitialised core answers with 33001 → 11.
    loop_step([&] { module_.restoreState(11, "tk", false, two_servers_); });
    module_.onNetworkChanged(1);
    ASSERT_TRUE(eventually([&] { return !calls().empty(); }));
    EXPECT_EQ(calls()[0].first, 11);
    loop_step([&] { module_.restoreState(11, "", false, {}); });
}

TEST_F(ConnectivityModuleTest, BackgroundStopsReconnectingAndItsTimersEndTheBackgroundWork) {
    loop_step([&] { module_.restoreState(11, "tk", false, two_servers_); });
    module_.onEnterBackground();
    ASSERT_TRUE(loop_->loop().wait_idle());
    bool background = false;
    run_on_loop([&] { background = module_.background(); });
    EXPECT_TRUE(background);
    EXPECT_EQ(platform_.background_begins.load(), 1);
    EXPECT_TRUE(ZeltCloud::ZCloudClient::current() == nullptr);

    // 10 s later the grace timer starts; 2 s after that the work ends.
    advance(10001);
    EXPECT_EQ(platform_.background_ends.load(), 0);
    advance(2001);
    EXPECT_EQ(platform_.background_ends.load(), 1);

    // Back in the foreground: the flag clears and an attempt starts.
    module_.onEnterForeground();
    ASSERT_TRUE(eventually([&] { return !calls().empty(); }));
    run_on_loop([&] { background = module_.background(); });
    EXPECT_FALSE(background);
    EXPECT_EQ(platform_.background_ends.load(), 2);
    EXPECT_EQ(calls().back().first, 11);  // the core's 33001
    loop_step([&] { module_.restoreState(11, "", false, {}); });
}

TEST(ServerAddressTest, SplitsAtTheLastColon) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        bool tls = false;
    };
    const Case cases[] = {
        {"im.example.org:8443", "im.example.org", 8443},
        {"127.0.0.1:80a", "127.0.0.1", 80},
        {"a:b:9000", "a:b", 9000},
        {"[::1]:9000", "::1", 9000},
        {"[fe80::1%eth0]:443", "fe80::1%eth0", 443},
        {"noport", "", 0},
        {"host:", "host", 0},
        {"host:x", "host", 0},
        {"host:65535", "host", 65535},
        {"host:65536", "host", 0},
        {"host:99999999999999999999", "host", 0},
        {"tls://im.example.org:443", "im.example.org", 443, true},
        {"TLS://[::1]:9000", "::1", 9000, true},
        {"tls://host:65536", "host", 0, true},
        {"tls://noport", "", 0, true},
        {"tls:/host:1", "tls:/host", 1, false},
        {"xtls://host:1", "xtls://host", 1, false},
    };
    for (const Case& c : cases) {
        const ServerEntry e = parse_server_address(c.text);
        EXPECT_EQ(e.host, c.host) << c.text;
        EXPECT_EQ(e.port, c.port) << c.text;
        EXPECT_EQ(e.tls, c.tls) << c.text;
    }
}

}  // namespace
}  // namespace ZeltIM
