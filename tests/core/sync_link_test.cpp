// The inbox sync and the remote history over the real link channel against the
// development server: the server reads the requests, the answers come back
// through the data queue and are handed to the commands the way the client's
// dispatch thread does. An unanswered "pullMsg" outlives the acknowledgement
// deadline that ends an unanswered history query.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "devserver/link/link_server.h"
#include "clock/clock.h"
#include "imlib/net/link_body_reader.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/protocol/history_command.h"
#include "imlib/protocol/sync_message_command.h"
#include "imlib/protocol/sync_times.h"
#include "imlib/core/work_channel.h"
#include "tests/protocol/link_test_base.h"
#include "tests/protocol/sync_fakes.h"

namespace ZeltCloud {
namespace {

// Answers every query of its topic with a HistoryMessagesO and remembers the
// requests it read.
class HistoryTopic final : public ZeltDev::TopicHandler {
public:
    // request_type chooses the message type used to decode requests and which field is recorded:
    // syncTime for SyncRequestMsg, time otherwise.
    HistoryTopic(std::shared_ptr<PbEnvironment> env, const char* request_type, std::vector<ServerMessage> list,
                 int32_t has_msg)
        : env_(std::move(env)), request_type_(request_type), list_(std::move(list)), has_msg_(has_msg) {}

    ZeltDev::LinkReply handle(const ZeltDev::LinkRequest& request) override {
        // handle runs on the server's side while the test thread reads request_times, hence the
        // mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        auto r = env_->new_reader(request_type_, reinterpret_cast<const uint8_t*>(request.payload.data()),
                                  request.payload.size());
        request_times_.push_back(r ? r->get_int(request_type_ == std::string("SyncRequestMsg") ? "syncTime" : "time")
                                   : -1);
        ZeltDev::LinkReply reply;
        // Every answer carries the same list, sync time 4242 and the has_msg flag given at
        // construction.
        reply.payload = history_response(*env_, list_, 4242, has_msg_);
        return reply;
    }
    std::vector<int64_t> request_times() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy taken under the lock.
        return request_times_;
    }

private:
    std::shared_ptr<PbEnvironment> env_;
    const char* request_type_;
    std::vector<ServerMessage> list_;
    int32_t has_msg_;
    std::mutex mutex_;
    std::vector<int64_t> request_times_;
};

// Hands commands the real WorkChannel, so their queries travel over the link to the server.
class HostOnLink final : public SyncCommandHost {
public:
    ICommandChannel& channel() override { return work_; }
    WorkChannel work_;
};

class SyncLinkTest : public LinkTestBase {
protected:
    SyncLinkTest() : LinkTestBase(1700000000000LL) {}

    void SetUp() override {
        // Clears sync times left over from any earlier test in the process.
        SyncTimes::instance().reset();
        ServerMessage a, b;
        // Two messages with data times 1000 and 2000. The inbox answers with has_msg 1 and the
        // history with 0, which the round-trip test reads back as has_more false.
        a.data_time = 1000;
        a.msg_id = "m1";
        b.data_time = 2000;
        b.msg_id = "m2";
        b.classname = "ZC:VcMsg";
        inbox_ = std::make_shared<HistoryTopic>(host.env, "SyncRequestMsg", std::vector<ServerMessage>{a, b}, 1);
        history_ = std::make_shared<HistoryTopic>(host.env, "HistoryMsgI", std::vector<ServerMessage>{a, b}, 0);
        // The topic names route each command's query: "pullMsg" for the sync, "qryPMsg" for the
        // history.
        server_.register_handler("pullMsg", inbox_);
        server_.register_handler("qryPMsg", history_);
        ASSERT_TRUE(server_.start());
    }

    // What the dispatch thread does with a QUERYACK that has a waiter.
    static void deliver_queryack(QueryAckEvent& e) {
        // An ASSERT in a void helper returns only from the helper; the calling test carries on,
        // with the failure recorded.
        ASSERT_TRUE(e.waiter);
        const QueryAckBody& ack = e.body;
        ASSERT_TRUE(ack.complete);
        // The payload is passed only when present. The result always follows, with the server date
        // rendered as text.
        if (ack.payload_length > 0) e.waiter->setData(ack.payload, ack.payload_length);
        e.waiter->result(ack.status, std::to_string(ack.server_date), 0, 0, "");
    }
    QueryAckEvent await_answered_query() {
        // Skips other queue events until a query acknowledgement with a waiter arrives. If none
        // arrives, an empty event comes back and deliver_queryack's assertion fails.
        QueueEvent e = await([](const QueueEvent& x) {
            const auto* a = std::get_if<QueryAckEvent>(&x);
            return a && a->waiter;
        });
        auto* a = std::get_if<QueryAckEvent>(&e);
        return a ? std::move(*a) : QueryAckEvent();
    }

    void start_sync() {
        ASSERT_TRUE(CCommand::start(std::make_unique<CSyncMessageCommand>(1, 0, false, false), &host));
    }
    void start_history() {
        ASSERT_TRUE(CCommand::start(std::make_unique<CHistoryCommand>("peer", 1, 0, 20, 1, &listener), &host));
    }

    std::shared_ptr<HistoryTopic> inbox_, history_;
    HostOnLink host;
    RecordingHistoryListener listener;
};

TEST_F(SyncLinkTest, SyncAndHistoryRoundTrips) {
    // The stored inbox time 777 becomes the request's syncTime, which request_times confirms.
    host.sync.stored_inbox = 777;
    connect();
    start_sync();
    QueryAckEvent ack = await_answered_query();
    deliver_queryack(ack);
    EXPECT_EQ(inbox_->request_times(), std::vector<int64_t>{777});
    ASSERT_EQ(host.sync.batches.size(), 1u);
    EXPECT_EQ(host.sync.batches[0].records.size(), 2u);
    EXPECT_EQ(host.sync.batches[0].response_sync_time, 4242);
    // round_done carries 2000, the newest data time in the answer.
    EXPECT_EQ(host.sync.calls, (std::vector<std::string>{"begin", "round_done:2000,0", "batch"}));

    start_history();
    ack = await_answered_query();
    deliver_queryack(ack);
    ASSERT_EQ(listener.calls.size(), 1u);
    ASSERT_EQ(listener.calls[0].records.size(), 2u);
    EXPECT_EQ(listener.calls[0].records[0].target_id, "peer");
    EXPECT_EQ(listener.calls[0].records[1].read_status, kReadListened);
    EXPECT_EQ(listener.calls[0].sync_time, 4242);
    EXPECT_FALSE(listener.calls[0].has_more);
    EXPECT_TRUE(listener.errors.empty());
}

TEST_F(SyncLinkTest, UnansweredSyncNeverExpires) {
    connect();
    ZeltDev::LinkFaults f;
    // The server keeps its answers, so both queries stay unanswered; stats confirm it read both.
    f.withhold_acks = true;
    server_.set_faults(f);
    start_sync();
    start_history();
    ASSERT_TRUE(eventually([&] { return server_.stats().queries == 2; }));

    // In the 31st second the history query gives up; the sync keeps waiting.
    clock_.advance(31000);
    WaiterExpiredEvent expired = await_a<WaiterExpiredEvent>();
    EXPECT_EQ(expired.statistics.text2, "qryPMsg");
    // The expired waiter is answered with 30003, the way the dispatch thread does. Only the
    // history listener sees the error.
    expired.waiter->result(30003, "response timeout", 0, 0, "");
    EXPECT_EQ(listener.errors, std::vector<int32_t>{30003});
    // Ten more minutes pass. Waiting two work iterations makes the channel check the clock at
    // least once before the queue is drained, and no further expiry may appear.
    clock_.advance(600000);
    const uint64_t start = CWork::current_iterations();
    ASSERT_TRUE(eventually([&] { return CWork::current_iterations() >= start + 2; }));
    QueueEvent e;
    while (queue_.take(e)) {
        const auto* released = std::get_if<WaiterExpiredEvent>(&e);
        // released->statistics is evaluated only when the expectation fails, which is when
        // released is non-null.
        EXPECT_FALSE(released) << released->statistics.text2;
    }

    f.withhold_acks = false;
    server_.set_faults(f);
    // Releases the withheld answers; the first answered query handed over is the sync's, which
    // still has its waiter.
    server_.release_withheld();
    QueryAckEvent ack = await_answered_query();
    deliver_queryack(ack);
    ASSERT_EQ(host.sync.batches.size(), 1u);
    EXPECT_EQ(host.sync.batches[0].records.size(), 2u);
    EXPECT_TRUE(listener.calls.empty());  // its late answer found nobody waiting
}

}  // namespace
}  // namespace ZeltCloud
