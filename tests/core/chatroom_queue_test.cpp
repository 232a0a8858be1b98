// The chatroom queue's decisions: one pull per chatroom at a time, the queued
// notification that yields exactly one more pull, the retry after more than
// six seconds, quit and join, and the resets.
#include <gtest/gtest.h>

#include <string>

#include "imlib/core/chatroom_queue.h"

namespace ZeltCloud {
namespace {

constexpr int64_t kNow = 1000;  // seconds

TEST(ChatroomQueueTest, OnePullAtATimeAndOneMoreForANotificationDuringIt) {
    ChatroomQueue q;
    auto first = q.notification("room", 5000, 0, kNow);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->from, 4999);  // nothing known: just before the announced message
    EXPECT_TRUE(q.entry("room")->pending);

    // Two notifications while the pull runs only queue the newest time.
    EXPECT_FALSE(q.notification("room", 6000, 0, kNow));
    EXPECT_FALSE(q.notification("room", 7000, 0, kNow));
    EXPECT_EQ(q.entry("room")->queued_time, 7000);

    q.set_sync_time("room", 5000, first->number);
    EXPECT_FALSE(q.entry("room")->pending);
    auto next = q.pull_completed("room", first->number, 5000, kNow);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->from, 5000);
    EXPECT_EQ(q.entry("room")->queued_time, 0);

    // That pull caught up: nothing queued, nothing more.
    q.set_sync_time("room", 7000, next->number);
    EXPECT_FALSE(q.pull_completed("room", next->number, 7000, kNow));
    EXPECT_FALSE(q.entry("room")->pending);
}

TEST(ChatroomQueueTest, NotificationNotNewerThanWhatIsStoredStartsNothing) {
    ChatroomQueue q;
    EXPECT_FALSE(q.notification("room", 5000, 5000, kNow));
    EXPECT_FALSE(q.entry("room")->pending);
    // A queued time that the completed pull already covers starts nothing.
    auto pull = q.notification("room", 6000, 5000, kNow);
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->from, 5000);
    EXPECT_FALSE(q.notification("room", 6500, 5000, kNow));
    q.set_sync_time("room", 6500, pull->number);
    EXPECT_FALSE(q.pull_completed("room", pull->number, 6500, kNow));
}

TEST(ChatroomQueueTest, PendingPullIsRetriedAfterMoreThanSixSeconds) {
    ChatroomQueue q;
    auto pull = q.notification("room", 5000, 0, kNow);
    ASSERT_TRUE(pull);
    EXPECT_TRUE(q.retries(kNow + 6).empty());
    // A chatroom message postpones the retry.
    q.message_received("room", kNow + 3);
    EXPECT_TRUE(q.retries(kNow + 7).empty());
    auto retried = q.retries(kNow + 10);
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0].from, pull->from);
    EXPECT_NE(retried[0].number, pull->number);

    // The late answer of the first pull neither ends the running one nor
    // starts another.
    q.notification("room", 9000, 0, kNow + 10);
    q.set_sync_time("room", 5000, pull->number);
    EXPECT_TRUE(q.entry("room")->pending);
    EXPECT_FALSE(q.pull_completed("room", pull->number, 5000, kNow + 10));
    q.pull_failed("room", pull->number);
    EXPECT_TRUE(q.entry("room")->pending);
    q.pull_failed("room", retried[0].number);
    EXPECT_FALSE(q.entry("room")->pending);
}

TEST(ChatroomQueueTest, QuitChatroomIgnoresNotificationsUntilJoinedAgain) {
    ChatroomQueue q;
    q.join("room");
    auto first = q.joined("room", 10, kNow);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, 10);
    EXPECT_EQ(first->from, 0);
    q.set_sync_time("room", 5000, first->number);

    q.quit("room");
    EXPECT_FALSE(q.entry("room")->pending);
    q.left("room");
    EXPECT_FALSE(q.notification("room", 9000, 0, kNow));
    EXPECT_TRUE(q.retries(kNow + 100).empty());

    // Joined again: a fresh entry, and a negative count pulls nothing until
    // a pull time is known.
    q.join("room");
    EXPECT_FALSE(q.entry("room")->quit);
    EXPECT_EQ(q.entry("room")->sync_time, 0);
    EXPECT_FALSE(q.joined("room", -1, kNow));
    EXPECT_TRUE(q.notification("room", 9000, 0, kNow));
}

TEST(ChatroomQueueTest, QuitEntriesAreBounded) {
    ChatroomQueue q;
    for (size_t i = 0; i < ChatroomQueue::kMaxQuitEntries + 10; ++i) q.quit("room" + std::to_string(i));
    EXPECT_EQ(q.size(), ChatroomQueue::kMaxQuitEntries);
    EXPECT_FALSE(q.entry("room0"));  // the oldest went first
    EXPECT_TRUE(q.entry("room" + std::to_string(ChatroomQueue::kMaxQuitEntries + 9)));
}

TEST(ChatroomQueueTest, ResetsLeaveNothingPending) {
    ChatroomQueue q;
    auto a = q.notification("a", 5000, 0, kNow);
    q.notification("a", 6000, 0, kNow);
    q.notification("b", 5000, 0, kNow);
    q.reset_pending();
    EXPECT_FALSE(q.entry("a")->pending);
    EXPECT_EQ(q.entry("a")->queued_time, 0);
    EXPECT_FALSE(q.entry("b")->pending);
    EXPECT_TRUE(q.retries(kNow + 100).empty());
    q.clear();
    EXPECT_EQ(q.size(), 0u);
    // An answer arriving after the queue was emptied creates nothing.
    q.set_sync_time("a", 5000, a->number);
    EXPECT_EQ(q.size(), 0u);
}

}  // namespace
}  // namespace ZeltCloud
