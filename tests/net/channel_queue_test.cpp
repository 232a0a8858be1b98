// The data queue and the waiter that forwards acknowledgements to a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "imlib/base/log.h"
#include "imlib/net/data_queue.h"
#include "imlib/net/send_waiting.h"
#include "tests/support/forwarding_callback.h"

namespace ZeltCloud {
namespace {

// Turns each forwarded call into one "kind:fields" string, in call order, so a test can compare
// the whole call sequence with one vector; result keeps only the code and the text and drops its
// other three arguments.
struct RecordingCommand : ICallback {
    std::vector<std::string> calls;
    void setData(const uint8_t* data, size_t length) override {
        calls.push_back("data:" + std::string(reinterpret_cast<const char*>(data), length));
    }
    void result(int32_t code, const std::string& text, int32_t, int32_t, const std::string&) override {
        calls.push_back("result:" + std::to_string(code) + ":" + text);
    }
    void setExtra(const std::string& text, int64_t value) override {
        calls.push_back("extra:" + text + ":" + std::to_string(value));
    }
};

// Collects every log line handed to the listener and ignores the level, so a test can compare the
// exact lines logged.
struct Lines : LogInfoListener {
    std::vector<std::string> lines;
    void onLog(std::string line, int32_t) override { lines.push_back(std::move(line)); }
};

TEST(ChannelDataQueue, KeepsOrderOwnershipAndLogsSizes) {
    Lines log;
    // The listener is a local, so clearing the config before the test returns keeps the global
    // logger from pointing at it afterwards.
    set_log_config(2, &log);
    DataQueue q;
    RecordingCommand command;
    q.add(StatusEvent{30001, 0, false, {}});
    WaiterExpiredEvent expired;
    // The event owns the waiter through a unique_ptr, so moving the event into the queue moves the
    // waiter and its command with it.
    expired.waiter = std::make_unique<CZwtpSendWaitting>(forward_to(command), "ppMsg");
    q.add(std::move(expired));
    q.add(PingRespEvent{});
    EXPECT_EQ(q.size(), 3u);
    QueueEvent out;
    ASSERT_TRUE(q.take(out));
    ASSERT_TRUE(std::holds_alternative<StatusEvent>(out));
    EXPECT_EQ(std::get<StatusEvent>(out).code, 30001);
    ASSERT_TRUE(q.take(out));
    auto* waiter = std::get_if<WaiterExpiredEvent>(&out);
    ASSERT_TRUE(waiter && waiter->waiter);
    // The waiter taken from the queue still forwards to the command, so the result reaches the
    // command only now, after the round trip.
    waiter->waiter->result(0, "1700000000123", 0, 0, "");
    EXPECT_EQ(command.calls, std::vector<std::string>{"result:0:1700000000123"});
    ASSERT_TRUE(q.take(out));
    EXPECT_EQ(queue_event_packet_type(out), kLinkPingResp);
    EXPECT_FALSE(q.take(out));
    set_log_config(0, nullptr);
    // Each add logs the new size (1, 2, 3) and each successful take logs the size left (2, 1, 0);
    // the failed take on the empty queue logs nothing.
    const std::vector<std::string> expected = {
        "P-reason-C;;;add_data_queue;;;size:1",        "P-reason-C;;;add_data_queue;;;size:2",
        "P-reason-C;;;add_data_queue;;;size:3",        "P-reason-C;;;leave_data_queue;;;left size:2",
        "P-reason-C;;;leave_data_queue;;;left size:1", "P-reason-C;;;leave_data_queue;;;left size:0"};
    EXPECT_EQ(log.lines, expected);
}

// Each received frame becomes the event of its type, read once; the bodies'
// pointers stay valid inside the event that owns the bytes.
TEST(ChannelQueueEvent, FramesBecomeTypedEvents) {
    // Builds a received packet from a header byte and a body: an empty body skips allocation, and
    // received is set to the body length either way.
    auto frame = [](uint8_t header, const std::vector<uint8_t>& body) {
        auto p = std::make_unique<LinkPacket>(header);
        if (!body.empty()) {
            EXPECT_TRUE(p->allocate(static_cast<uint32_t>(body.size())));
            std::copy(body.begin(), body.end(), p->data.get());
        }
        p->received = static_cast<uint32_t>(body.size());
        return p;
    };
    // QUERYACK msgId 7, date 1, status 0, payload "xy"; the event outlives
    // the local packet pointer.
    std::optional<QueueEvent> q = read_queue_event(frame(0x62, {0, 7, 0, 0, 0, 1, 0, 0, 'x', 'y'}));
    ASSERT_TRUE(q && std::holds_alternative<QueryAckEvent>(*q));
    const QueryAckEvent& qa = std::get<QueryAckEvent>(*q);
    EXPECT_TRUE(qa.body.complete);
    EXPECT_EQ(qa.body.msg_id, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(qa.body.payload), qa.body.payload_length), "xy");
    // The length is the whole 10-byte body, not the 2-byte payload.
    EXPECT_EQ(qa.length, 10u);

    // PUBACK with dup, too short for its status.
    std::optional<QueueEvent> p = read_queue_event(frame(0x48, {0, 9, 0}));
    ASSERT_TRUE(p && std::holds_alternative<PubAckEvent>(*p));
    EXPECT_TRUE(std::get<PubAckEvent>(*p).dup);
    EXPECT_FALSE(std::get<PubAckEvent>(*p).body.complete);
    // The msgId is still read from the first two bytes even though the body ends before a complete
    // status.
    EXPECT_EQ(std::get<PubAckEvent>(*p).body.msg_id, 9);

    // CONNACK: the status, and the rest left for the client.
    std::optional<QueueEvent> c = read_queue_event(frame(0x20, {0, 4, 0, 1, 'u'}));
    ASSERT_TRUE(c && std::holds_alternative<ConnAckEvent>(*c));
    EXPECT_EQ(std::get<ConnAckEvent>(*c).body.status, 4);
    // The status comes from the first two bytes, 0 and 4, so the remaining 3 of the 5 bytes are
    // counted as rest.
    EXPECT_EQ(std::get<ConnAckEvent>(*c).body.rest_length, 3u);

    // The reason comes out as "bye", the last three bytes of the seven-byte body.
    std::optional<QueueEvent> d = read_queue_event(frame(0xE0, {0, 1, 0, 3, 'b', 'y', 'e'}));
    ASSERT_TRUE(d && std::holds_alternative<ServerDisconnectEvent>(*d));
    EXPECT_EQ(std::get<ServerDisconnectEvent>(*d).body.reason, "bye");

    // A ping response with no body still yields an event, so the result can be dereferenced
    // without a check.
    EXPECT_EQ(queue_event_packet_type(*read_queue_event(frame(0xD0, {}))), kLinkPingResp);
    // Types the client never takes from the server.
    for (uint8_t header : {0x10, 0x50, 0x70, 0xC0, 0xF0}) EXPECT_FALSE(read_queue_event(frame(header, {})));
    // A null packet yields no event rather than failing.
    EXPECT_FALSE(read_queue_event(nullptr));
}

TEST(ChannelDataQueue, WaitTakeWakesForAnotherThread) {
    DataQueue q;
    QueueEvent out;
    // With nothing queued, the 10 ms wait times out and returns false.
    EXPECT_FALSE(q.wait_take(out, 10));
    std::thread producer([&] { q.add(StatusEvent{30013, 0, false, {}}); });
    // 5000 ms is only an upper bound: the wait returns once the producer adds.
    EXPECT_TRUE(q.wait_take(out, 5000));
    producer.join();
    ASSERT_TRUE(std::holds_alternative<StatusEvent>(out));
    EXPECT_EQ(std::get<StatusEvent>(out).code, 30013);
}

// Short waits that keep timing out while another thread adds: every event is
// taken exactly once and in order, an add racing a timeout leaves no wake-up
// behind to cut a later wait short, and two waiters share the events.
TEST(ChannelDataQueue, WaitsRacingAddsLoseAndRepeatNothing) {
    constexpr int kEvents = 3000;
    DataQueue q;
    std::thread producer([&] {
        for (int i = 1; i <= kEvents; ++i) {
            q.add(StatusEvent{i, 0, false, {}});
            // A yield every 7th add and a 2 ms pause every 500th vary the timing, so the
            // consumer's short waits often expire while the producer is mid-stream.
            if (i % 7 == 0) std::this_thread::yield();
            if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<int> codes;
    // The deadline bounds the loop, so a lost event fails the size check instead of hanging the
    // test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (codes.size() < static_cast<size_t>(kEvents) && std::chrono::steady_clock::now() < give_up) {
        QueueEvent out;
        // The timeout cycles through 0, 1 and 2 ms by the count already taken; for example, after
        // 4 codes it waits 1 ms, so zero-length waits are exercised too.
        if (q.wait_take(out, codes.size() % 3)) codes.push_back(std::get<StatusEvent>(out).code);
    }
    producer.join();
    ASSERT_EQ(codes.size(), static_cast<size_t>(kEvents));
    // The codes must run 1 to 3000 in order, with no gap and no repeat.
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(codes[static_cast<size_t>(i)], i + 1);
    QueueEvent out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.wait_take(out, 30));
    // A wake-up left over from an add that raced a timeout would end this wait early; 25 of the 30
    // ms leaves room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

    std::atomic<int> taken{0};
    auto waiter = [&] {
        QueueEvent e;
        if (q.wait_take(e, 5000)) ++taken;
    };
    // The waiters may start before or after the adds; either way each of the two events must go to
    // exactly one of them.
    std::thread first(waiter), second(waiter);
    q.add(PingRespEvent{});
    q.add(PingRespEvent{});
    first.join();
    second.join();
    EXPECT_EQ(taken.load(), 2);
    EXPECT_EQ(q.size(), 0u);
}

TEST(ChannelSendWaiting, ForwardsToItsCommandOrNothingAndFreesIt) {
    RecordingCommand command;
    std::atomic<int> freed{0};
    {
        // The freed counter records when the forwarded command is destroyed, which lets the test
        // see exactly when the waiter releases it.
        CZwtpSendWaitting w(forward_to(command, &freed), "qryMsg");
        const uint8_t body[] = {'a', 'b'};
        w.setData(body, 2);
        w.setExtra("UID-1", 0);
        w.result(30003, "response timeout", 0, 0, "");
        EXPECT_EQ(freed.load(), 0);
    }
    EXPECT_EQ(freed.load(), 1);  // the command ends with its waiter
    EXPECT_EQ(command.calls, (std::vector<std::string>{"data:ab", "extra:UID-1:0", "result:30003:response timeout"}));
    const uint8_t body[] = {'a', 'b'};
    // A waiter with no command accepts every call and forwards none.
    CZwtpSendWaitting orphan(nullptr, "qryMsg");
    orphan.setData(body, 2);
    orphan.result(0, "", 0, 0, "");  // no command: nothing happens, no crash
    EXPECT_EQ(orphan.command(), nullptr);
}

}  // namespace
}  // namespace ZeltCloud
