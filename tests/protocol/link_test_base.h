// Shared fixture of the tests that run commands over the real link channel
// against the development server on loopback: the server, the data queue the
// channel fills, connecting, waiting for an event, and a tear-down that ends
// the channel and answers every waiter left in the queue.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include "devserver/link/link_server.h"
#include "clock/clock.h"
#include "imlib/net/data_queue.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/protocol/command.h"
#include "tests/support/eventually.h"

namespace ZeltCloud {

using ZeltTest::eventually;

// Takes the channel's status reports and ignores them.
class NullStatus final : public ICallback {
public:
    void setData(const uint8_t*, size_t) override {}
    void result(int32_t, const std::string&, int32_t, int32_t, const std::string&) override {}
    void setExtra(const std::string&, int64_t) override {}
};

class LinkTestBase : public ::testing::Test {
protected:
    explicit LinkTestBase(int64_t wall_ms) : clock_(wall_ms), scoped_(&clock_) {}

    void TearDown() override {
        CWork::destroy(2);
        EXPECT_TRUE(CWork::wait_workers_idle(20000));
        QueueEvent e;
        while (queue_.take(e)) {
            if (ICallback* w = waiter_of(e)) w->result(30003, "response timeout", 0, 0, "");
        }
        server_.stop();
        EXPECT_EQ(CCommand::live_commands(), 0);
    }

    // Connects a channel to the server as "me" and waits for the session.
    void connect() {
        ChannelConfig c;
        c.will_topic = "app";
        c.client_id = "device-1";
        c.app_key = "key";
        c.token = "me";
        c.addresses = {{"127.0.0.1", server_.port(), 0, 0, 0}};
        c.sdk_version = "1.0";
        c.queue = &queue_;
        c.status_callback = &status_;
        ASSERT_NE(CWork::create(c), nullptr);
        await_a<ConnAckEvent>();
        ASSERT_TRUE(eventually([] { return CWork::current_session_state() == kSessionConnected; }));
    }

    // The first queued event that matches, within 10 s of real time.
    QueueEvent await(const std::function<bool(const QueueEvent&)>& match) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            QueueEvent e;
            if (queue_.wait_take(e, 20) && match(e)) return e;
        }
        ADD_FAILURE() << "no matching event";
        return QueueEvent();
    }
    // The first queued event of kind T.
    template <class T>
    T await_a() {
        QueueEvent e = await([](const QueueEvent& x) { return std::holds_alternative<T>(x); });
        T* t = std::get_if<T>(&e);
        return t ? std::move(*t) : T();
    }
    // The waiter an event hands back, if any.
    static ICallback* waiter_of(QueueEvent& e) {
        if (auto* a = std::get_if<PubAckEvent>(&e)) return a->waiter.get();
        if (auto* a = std::get_if<QueryAckEvent>(&e)) return a->waiter.get();
        if (auto* a = std::get_if<WaiterExpiredEvent>(&e)) return a->waiter.get();
        return nullptr;
    }


    ManualClock clock_;
    ScopedClock scoped_;
    ZeltDev::LinkServer server_;
    DataQueue queue_;
    NullStatus status_;
};

}  // namespace ZeltCloud
