// Chatroom pulls through the client while the channel is down: every pull is
// refused inside its own send, on the thread that started it, and comes back
// into the chatroom queue there. Notifications from the dispatch side and
// retries from the timer side run at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/protocol/command.h"
#include "tests/core/client_test_support.h"

namespace ZeltCloud {
namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

TEST(ClientChatroomTest, RefusedPullsNeitherDeadlockNorStayPending) {
    static ManualClock clock(1700000000000LL);
    ScopedClock scoped(&clock);
    TempDir dir;
    ZCloudClient* client = ZCloudClient::init("appkey", "app", "dev", dir.path().c_str());
    ASSERT_NE(client, nullptr);
    LogCapture log;

    client->chatroom().on_notification("room", 5000);
    EXPECT_TRUE(log.has("P-code-C;;;chrm_msg;;;30001"));
    ASSERT_TRUE(client->chatroom().queue().entry("room"));
    EXPECT_FALSE(client->chatroom().queue().entry("room")->pending);

    // Notifications on several threads while another keeps retrying: each
    // refusal takes the queue's lock again on its own thread.
    std::atomic<bool> stop{false};
    std::thread retrier([&] {
        while (!stop) {
            clock.advance(7000);
            client->chatroom().retry_pulls();
        }
    });
    std::vector<std::thread> notifiers;
    for (int t = 0; t < 3; ++t) {
        notifiers.emplace_back([client, t] {
            for (int i = 0; i < 200; ++i)
                client->chatroom().on_notification("room" + std::to_string(i % 5), 6000 + t * 1000 + i);
        });
    }
    for (std::thread& n : notifiers) n.join();
    stop = true;
    retrier.join();

    for (int i = 0; i < 5; ++i) {
        auto e = client->chatroom().queue().entry("room" + std::to_string(i));
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->pending) << i;
    }
    EXPECT_EQ(CCommand::live_commands(), 0);
}

}  // namespace
}  // namespace ZeltCloud
