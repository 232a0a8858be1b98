// The connection life cycle through the façade against the development
// server on loopback: connect, a link dropped by the server and the automatic
// reconnect on the driven clock, disconnect, and a refused token. Every
// status reaches the listener on the loop thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "devserver/link/link_server.h"
#include "imlib/app/connectivity_module.h"
#include "imlib/app/timer_service.h"
#include "imlib/app/zelt_im_lib.h"
#include "imlib/core/client.h"
#include "tests/app/app_test_support.h"
#include "tests/core/client_test_support.h"

namespace ZeltIM {
namespace {

using testing_support::eventually;

// Statuses told to the listener, for any thread to wait on.
class StatusLog : public ConnectionStatusListener {
public:
    explicit StatusLog(EventLoopThread* loop) : loop_(loop) {}
    void onConnectionStatusChanged(int32_t status, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loop_->on_loop_thread()) off_loop_ = true;
        statuses_.push_back(status);
    }
    std::vector<int32_t> statuses() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    bool off_loop() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return off_loop_;
    }
    bool wait_for(const std::vector<int32_t>& expected) {
        if (eventually([&] { return statuses() == expected; }, 20000)) return true;
        for (int32_t s : statuses()) ADD_FAILURE() << "told " << s;
        return false;
    }

private:
    EventLoopThread* loop_;
    mutable std::mutex mutex_;
    std::vector<int32_t> statuses_;
    bool off_loop_ = false;
};

class ConnectivityE2ETest : public testing_support::LoopFixture {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
        ASSERT_TRUE(server_.start());
        address_ = "127.0.0.1:" + std::to_string(server_.port());
        run_on_loop([&] {
            ZeltIMLib& lib = ZeltIMLib::instance();
            lib.init("appkey", "");
            lib.addConnectionStatusListener(&log_);
        });
    }
    void TearDown() override {
        ZeltCloud::testing_support::end_channels();
        stop_loop();  // the status log goes with the test
        server_.stop();
        EXPECT_FALSE(log_.off_loop());
    }
    void connect(const std::string& token) {
        run_on_loop([&] { ZeltIMLib::instance().connect(token, "alice", {address_}, 0, 0, "sdk", 0); });
    }
    // Moves the clock past a reconnect delay and wakes the timers.
    void advance(int64_t ms) {
        clock_.advance(ms);
        TimerService::instance().wake();
    }
    int32_t status() { return ZeltIMLib::instance().getConnectionStatus(); }

    testing_support::TempDir dir_;
    ZeltDev::LinkServer server_;
    std::string address_;
    StatusLog log_{&loop_->loop()};
};

TEST_F(ConnectivityE2ETest, ConnectThenTheServerDropsTheLinkAndTheModuleReconnects) {
    connect("alice");
    ASSERT_TRUE(log_.wait_for({10, 0}));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/ZeltCloud/appkey/alice/media"));

    server_.close_connections();
    ASSERT_TRUE(log_.wait_for({10, 0, 11}));
    int64_t delay = 0;
    run_on_loop([&] { delay = ConnectivityModule::instance().lastReconnectDelayMs(); });
    EXPECT_EQ(delay, 5000);
    // Nothing happens before the delay has passed on the clock.
    advance(4999);
    EXPECT_FALSE(eventually([&] { return status() != 11; }, 300));
    advance(2);
    ASSERT_TRUE(log_.wait_for({10, 0, 11, 0}));
    EXPECT_EQ(server_.stats().connects, 2);
}

TEST_F(ConnectivityE2ETest, DisconnectTellsTwelveAndNothingReconnects) {
    connect("alice");
    ASSERT_TRUE(log_.wait_for({10, 0}));
    run_on_loop([] { ZeltIMLib::instance().disconnect(1); });
    ASSERT_TRUE(eventually([&] { return log_.statuses().size() >= 3; }));
    EXPECT_EQ(log_.statuses()[2], 12);
    advance(120000);
    EXPECT_FALSE(eventually([&] { return status() != 12; }, 500));
    ASSERT_TRUE(loop_->loop().wait_idle());
    for (size_t i = 2; i < log_.statuses().size(); ++i) EXPECT_EQ(log_.statuses()[i], 12);
    EXPECT_EQ(server_.stats().connects, 1);
}

TEST_F(ConnectivityE2ETest, RefusedTokenClearsItAndNetworkEventsDoNotReconnect) {
    connect("refuse:4");  // CONNACK status 4: token incorrect, 31004
    ASSERT_TRUE(log_.wait_for({10, 31004}));
    std::string token = "x";
    run_on_loop([&] { token = ConnectivityModule::instance().token(); });
    EXPECT_EQ(token, "");
    ConnectivityModule::instance().onNetworkChanged(1);
    advance(120000);
    EXPECT_FALSE(eventually([&] { return server_.stats().connects > 1; }, 500));
    EXPECT_EQ(status(), 31004);
}

}  // namespace
}  // namespace ZeltIM
