// The channel against the development server over loopback: connect through
// the address race, CONNACK, ping, publish and query with their waiters,
// keep-alive and acknowledgement deadlines, reuse, CONNACK timeout and
// DISCONNECT. Time moves only when a test advances the manual clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "devserver/link/link_server.h"
#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/net/complex_connection.h"
#include "imlib/net/link_body_reader.h"
#include "imlib/net/socket_handler.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "tests/support/eventually.h"
#include "tests/support/forwarding_callback.h"
#include "tests/support/loopback.h"

namespace ZeltCloud {
namespace {

using std::chrono::milliseconds;

class Lines : public LogInfoListener {
public:
    void onLog(std::string line, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::getenv("CHANNEL_TEST_LOG")) std::fprintf(stderr, "%s\n", line.c_str());
        lines_.push_back(std::move(line));
    }
    size_t count(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count(lines_.begin(), lines_.end(), line));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A command as the channel sees it: records what reaches it.
class Command : public ICallback {
public:
    void setData(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.assign(reinterpret_cast<const char*>(data), length);
    }
    void result(int32_t code, const std::string& text, int32_t, int32_t, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(std::to_string(code) + ":" + text);
    }
    void setExtra(const std::string&, int64_t) override {}
    std::vector<std::string> results() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    std::string data() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> results_;
    std::string data_;
};

using ZeltTest::eventually;

int packet_type(const QueueEvent& e) { return queue_event_packet_type(e); }
bool has_code(const QueueEvent& e, int32_t code) {
    const auto* s = std::get_if<StatusEvent>(&e);
    return s && s->code == code;
}
bool is_released(const QueueEvent& e) { return std::holds_alternative<WaiterExpiredEvent>(e); }

class ChannelLink : public ::testing::Test {
protected:
    void SetUp() override {
        set_log_config(2, &log_);
        ASSERT_TRUE(server_.start());
    }
    void TearDown() override {
        CWork::destroy(2);
        EXPECT_TRUE(CWork::wait_workers_idle(20000));
        server_.stop();
        set_log_config(0, nullptr);
    }

    ChannelConfig config(const std::string& token, std::vector<AddressRecord> addresses = {}) {
        ChannelConfig c;
        c.will_topic = "app";
        c.client_id = "device-1";
        c.app_key = "key";
        c.token = token;
        c.addresses = addresses.empty() ? std::vector<AddressRecord>{{"127.0.0.1", server_.port(), 7, 0, 0}}
                                        : std::move(addresses);
        c.sdk_version = "1.0";
        c.queue = &queue_;
        c.status_callback = &status_;
        return c;
    }

    // Takes the first event that matches, waiting for it when needed; events
    // passed over are kept in seen_.
    QueueEvent await(const std::function<bool(const QueueEvent&)>& match, int line = __builtin_LINE()) {
        const int timeout_ms = 10000;
        // An event that seen() already drained counts too.
        auto it = std::find_if(seen_.begin(), seen_.end(), [&](const QueueEvent& x) { return match(x); });
        if (it != seen_.end()) {
            QueueEvent e = std::move(*it);
            seen_.erase(it);
            return e;
        }
        const auto end = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            QueueEvent e;
            if (!queue_.wait_take(e, 20)) continue;
            if (match(e)) return e;
            seen_.push_back(std::move(e));
        }
        ADD_FAILURE() << "no matching event for the wait at line " << line;
        return QueueEvent();
    }
    // The first event of kind T that matches.
    template <class T>
    T await_a(const std::function<bool(const T&)>& match, int line = __builtin_LINE()) {
        QueueEvent e = await(
            [&](const QueueEvent& x) {
                const T* t = std::get_if<T>(&x);
                return t && match(*t);
            },
            line);
        T* t = std::get_if<T>(&e);
        return t ? std::move(*t) : T();
    }
    template <class T>
    T await_a(int line = __builtin_LINE()) {
        return await_a<T>([](const T&) { return true; }, line);
    }
    StatusEvent await_code(int code, int line = __builtin_LINE()) {
        return await_a<StatusEvent>([code](const StatusEvent& e) { return e.code == code; }, line);
    }
    // True when any event so far (queued or passed over) matches.
    bool seen(const std::function<bool(const QueueEvent&)>& match) {
        QueueEvent e;
        while (queue_.take(e)) seen_.push_back(std::move(e));
        return std::any_of(seen_.begin(), seen_.end(), [&](const QueueEvent& x) { return match(x); });
    }
    // Lets the worker run two whole loop iterations (so one starts after the
    // caller's last clock change).
    void let_worker_run() {
        const uint64_t start = CWork::current_iterations();
        ASSERT_TRUE(eventually([&] { return CWork::current_iterations() >= start + 2; }));
    }
    ConnAckEvent connect(const std::string& token = "alice", int line = __builtin_LINE()) {
        CWork::create(config(token));
        ConnAckEvent ack = await_a<ConnAckEvent>(line);
        EXPECT_TRUE(eventually([] { return CWork::current_session_state() == kSessionConnected; }));
        return ack;
    }
    void withhold_pings() {
        ZeltDev::LinkFaults f = server_.faults();
        f.withhold_pingresp = true;
        server_.set_faults(f);
    }
    void ping() {
        const int before = server_.stats().pings;
        clock_.advance(10000);
        ASSERT_TRUE(eventually([&] { return server_.stats().pings == before + 1; }));
    }

    ManualClock clock_;
    ScopedClock scoped_{&clock_};
    Lines log_;
    ZeltDev::LinkServer server_;
    DataQueue queue_;
    Command status_;
    std::vector<QueueEvent> seen_;
};

TEST_F(ChannelLink, ConnectsPingsPublishesAndQueriesEndToEnd) {
    // The first address refuses; the race moves on to the server 2000 ms later.
    const uint16_t closed = closed_loopback_port();
    ASSERT_NE(closed, 0);
    std::shared_ptr<CWork> channel = CWork::create(
        config("alice#pc", {{"127.0.0.1", closed, 0, 0, 0}, {"127.0.0.1", server_.port(), 9, 0, 0}}));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(CWork::current(), channel);

    AddressReportEvent refused = await_a<AddressReportEvent>();
    EXPECT_EQ(refused.error, 10061);
    clock_.advance(2000);
    AddressReportEvent won = await_a<AddressReportEvent>();
    EXPECT_EQ(won.port, server_.port());
    EXPECT_EQ(won.reserved, 9);
    EXPECT_EQ(won.error, 0);

    ConnAckEvent ack = await_a<ConnAckEvent>();
    EXPECT_TRUE(ack.first_report);
    EXPECT_GT(ack.begin_time, 0u);
    const ConnAckBody& body = ack.body;
    ASSERT_TRUE(body.has_status);
    EXPECT_EQ(body.status, 0);
    ASSERT_TRUE(eventually([] { return CWork::current_session_state() == kSessionConnected; }));
    EXPECT_EQ(server_.stats().token, "alice#pc");
    EXPECT_EQ(server_.stats().will_topic, "app");
    EXPECT_EQ(server_.stats().client_id, "device-1");

    Command published, queried, fire_and_forget;
    const std::string text = "hello";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    CWork::send_publish("ppMsg", "bob", 1, bytes, text.size(), forward_to(published));
    PubAckEvent puback = await_a<PubAckEvent>();
    ASSERT_NE(puback.waiter, nullptr);
    const PubAckBody& pb = puback.body;
    EXPECT_EQ(pb.msg_id, 1);
    EXPECT_EQ(pb.message_uid, "DEV-1");
    puback.waiter->result(pb.status, "ack", 0, 0, "");
    EXPECT_EQ(published.results(), std::vector<std::string>{"0:ack"});

    CWork::send_query("qryInfo", "bob", bytes, text.size(), forward_to(queried));  // shares the msgId counter
    QueryAckEvent queryack = await_a<QueryAckEvent>();
    ASSERT_NE(queryack.waiter, nullptr);
    const QueryAckBody& qb = queryack.body;
    EXPECT_EQ(qb.msg_id, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(qb.payload), qb.payload_length), "hello");
    queryack.waiter->setData(qb.payload, qb.payload_length);
    EXPECT_EQ(queried.data(), "hello");
    EXPECT_TRUE(eventually([&] { return server_.stats().querycons == 1; }));

    // A command nobody waits for is answered and freed inside the call.
    std::atomic<int> freed{0};
    CWork::send_publish("ppMsg", "bob", 0, bytes, text.size(), forward_to(fire_and_forget, &freed));
    EXPECT_EQ(fire_and_forget.results(), std::vector<std::string>{"0:"});  // at once, never waits
    EXPECT_EQ(freed.load(), 1);

    ping();
    await_a<PingRespEvent>();

    server_.push_publish("s_ntf", "alice", "n", 1);
    EXPECT_EQ(await_a<PublishEvent>().body.topic, "s_ntf");
    EXPECT_TRUE(eventually([&] { return server_.stats().pubacks == 1; }));

    EXPECT_TRUE(CWork::destroy(2));
    EXPECT_TRUE(eventually([&] { return server_.stats().last_disconnect_reason == 2; }));
    StatusEvent closed_event = await_code(30011);
    EXPECT_EQ(closed_event.first_report, false);
    EXPECT_TRUE(CWork::wait_workers_idle(10000));
    EXPECT_EQ(CWork::current(), nullptr);

    Command refused_command;
    CWork::send_query("qryInfo", "bob", bytes, text.size(), forward_to(refused_command, &freed));
    EXPECT_EQ(refused_command.results(), std::vector<std::string>{"30001:"});
    EXPECT_EQ(freed.load(), 2);
}

TEST_F(ChannelLink, PongTimeoutFollowsTheConnectRoundTrip) {
    ZeltDev::LinkFaults f;
    f.connack_delay_ms = 2000;  // round trip 2000 ms: pong timeout 4000 ms
    f.withhold_pingresp = true;
    server_.set_faults(f);
    CWork::create(config("alice"));
    ASSERT_TRUE(eventually([&] { return server_.stats().connects == 1; }));
    clock_.advance(2000);
    await_a<ConnAckEvent>();
    ping();
    clock_.advance(3999);
    let_worker_run();
    EXPECT_FALSE(seen([](const QueueEvent& e) { return has_code(e, 30013); }));
    clock_.advance(1);
    StatusEvent timeout = await_code(30013);
    EXPECT_EQ(timeout.first_report, false);  // the CONNACK was the first report
    EXPECT_EQ(log_.count("P-reason-C;;;check_pong;;;timeout"), 1u);
    EXPECT_TRUE(CWork::wait_workers_idle(10000));  // the channel closed itself
}

TEST_F(ChannelLink, TrafficDuringPingPushesThePongDeadline) {
    connect();
    withhold_pings();
    ping();
    clock_.advance(2500);
    let_worker_run();
    Command command;
    const uint8_t byte = 1;
    CWork::send_publish("ppMsg", "bob", 1, &byte, 1, forward_to(command));
    await_a<PubAckEvent>();
    let_worker_run();  // the check after the PUBACK restarts the wait
    clock_.advance(2999);
    let_worker_run();
    EXPECT_FALSE(seen([](const QueueEvent& e) { return has_code(e, 30013); }));
    clock_.advance(1);
    await_code(30013);
}

TEST_F(ChannelLink, LargeResponseSuspendsExpiryAndPongTimeout) {
    struct Silent : ZeltDev::TopicHandler {
        ZeltDev::LinkReply handle(const ZeltDev::LinkRequest&) override {
            ZeltDev::LinkReply r;
            r.answer = false;
            return r;
        }
    };
    for (const char* topic : {"silentMsg", "silentQry", "pullMsg"})
        server_.register_handler(topic, std::make_shared<Silent>());
    ZeltDev::LinkFaults f;
    f.large_query_topic = "bigQry";
    f.large_query_bytes = 60000;  // frame of 60013 bytes: 16 at once, then three chunks
    f.large_first_chunk = 16;
    f.large_chunk = 20000;
    f.large_chunk_interval_ms = 1000;
    server_.set_faults(f);
    connect();
    withhold_pings();

    Command unanswered, big;
    const uint8_t byte = 1;
    CWork::send_publish("silentMsg", "bob", 1, &byte, 1, forward_to(unanswered));  // all wait from t0
    CWork::send_query("silentQry", "bob", &byte, 1, forward_to(unanswered));
    CWork::send_query("pullMsg", "bob", &byte, 1, forward_to(unanswered));  // never expires
    CWork::send_query("bigQry", "bob", &byte, 1, forward_to(big));
    ASSERT_TRUE(eventually([&] { return log_.count("P-reason-C;;;large_packet;;;begin") == 1; }));

    ping();               // t0+10: first chunk follows, PINGRESP withheld
    clock_.advance(25000);  // t0+35: second chunk, past the waiters' 30 s
    let_worker_run();
    EXPECT_FALSE(seen([](const QueueEvent& e) { return has_code(e, 30013) || is_released(e); }));
    clock_.advance(1000);  // t0+36: last chunk, the response ends
    QueryAckEvent large = await_a<QueryAckEvent>();
    EXPECT_EQ(large.body.payload_length, 60000u);
    ASSERT_NE(large.waiter, nullptr);
    EXPECT_EQ(log_.count("P-reason-C;;;large_packet;;;large message end"), 1u);

    // The final QUERYACK counted as traffic: the pong wait starts again now.
    let_worker_run();
    EXPECT_FALSE(seen([](const QueueEvent& e) { return has_code(e, 30013); }));
    f.withhold_pingresp = false;
    server_.set_faults(f);
    server_.release_withheld();
    await_a<PingRespEvent>();

    // Waiters count 30 s from the end of the response: expired in the 31st.
    clock_.advance(30000);
    let_worker_run();
    EXPECT_FALSE(seen(is_released));
    clock_.advance(1000);
    WaiterExpiredEvent first = await_a<WaiterExpiredEvent>();
    WaiterExpiredEvent second = await_a<WaiterExpiredEvent>();
    std::vector<std::string> topics = {first.statistics.text2, second.statistics.text2};
    std::sort(topics.begin(), topics.end());
    EXPECT_EQ(topics, (std::vector<std::string>{"silentMsg", "silentQry"}));
    EXPECT_EQ(first.statistics.code, 30003);
    EXPECT_EQ(first.statistics.text4, "P-rtmsg-E");
    seen_.clear();
    clock_.advance(600000);
    let_worker_run();
    EXPECT_FALSE(seen(is_released));
    // The unanswered pullMsg is only released when the socket goes away.
    EXPECT_TRUE(CWork::destroy(2));
    EXPECT_TRUE(CWork::wait_workers_idle(10000));
    WaiterExpiredEvent released = await_a<WaiterExpiredEvent>();
    EXPECT_EQ(released.statistics.code, 0);
}

TEST_F(ChannelLink, LargeResponseThatStopsArrivingEndsTheSession) {
    ZeltDev::LinkFaults f;
    f.large_query_topic = "bigQry";
    f.large_query_bytes = 60000;
    f.large_first_chunk = 16;  // then nothing more for ten minutes
    f.large_chunk_interval_ms = 600000;
    server_.set_faults(f);
    connect();
    Command big;
    const uint8_t byte = 1;
    CWork::send_query("bigQry", "bob", &byte, 1, forward_to(big));
    ASSERT_TRUE(eventually([&] { return log_.count("P-reason-C;;;large_packet;;;begin") == 1; }));
    // The read that logged the begin stamps its progress time after the log
    // line: let it finish, or the clock moves first and the stall starts late.
    let_worker_run();

    // Timeouts are suspended while the body streams, but not for a body
    // that stopped: 30 s without a byte is a dead peer.
    clock_.advance(30000);
    let_worker_run();
    EXPECT_FALSE(seen([](const QueueEvent& e) { return has_code(e, 30013); }));
    clock_.advance(1000);
    await_code(30013);
    EXPECT_EQ(log_.count("P-reason-C;;;check_pong;;;body stalled"), 1u);
    EXPECT_TRUE(CWork::wait_workers_idle(10000));
    EXPECT_EQ(CWork::current(), nullptr);
}

TEST_F(ChannelLink, NoConnackWithin10000MsEndsTheChannel) {
    ZeltDev::LinkFaults f;
    f.withhold_connack = true;
    server_.set_faults(f);
    CWork::create(config("alice"));
    ASSERT_TRUE(eventually([&] { return server_.stats().connects == 1; }));
    ASSERT_TRUE(eventually([] { return CWork::current_session_state() == kSessionConnectSent; }));
    Command early;
    const uint8_t byte = 1;
    CWork::send_publish("ppMsg", "bob", 1, &byte, 1, forward_to(early));
    EXPECT_EQ(early.results(), std::vector<std::string>{"30001:channel unavailable"});
    clock_.advance(9999);
    let_worker_run();
    EXPECT_FALSE(seen([](const QueueEvent& e) { return has_code(e, 31000); }));
    clock_.advance(1);
    StatusEvent timeout = await_code(31000);
    EXPECT_EQ(timeout.first_report, true);
    EXPECT_EQ(timeout.statistics.text4, "P-rtcon-E");
    EXPECT_TRUE(CWork::wait_workers_idle(10000));
    EXPECT_EQ(CWork::current(), nullptr);
}

TEST_F(ChannelLink, CreateWithin3SecondsReusesTheChannel) {
    std::shared_ptr<CWork> first = CWork::create(config("alice"));
    await_a<ConnAckEvent>();
    clock_.advance(2999);
    EXPECT_EQ(CWork::create(config("alice")), first);
    EXPECT_EQ(status_.results(), std::vector<std::string>{"30015:reconnect in 3s"});
    std::shared_ptr<CWork> second = CWork::create(config("bob"));  // another token replaces it
    EXPECT_NE(second, first);
    EXPECT_TRUE(eventually([&] { return server_.stats().last_disconnect_reason == 3; }));
    await_a<ConnAckEvent>();
    clock_.advance(3000);
    std::shared_ptr<CWork> third = CWork::create(config("bob"));
    EXPECT_NE(third, second);  // 3 s later: a new channel
    EXPECT_EQ(status_.results().size(), 1u);

    // A channel told to disconnect is closing and is never handed out again,
    // however soon the next connect with its token comes.
    await_a<ConnAckEvent>();
    EXPECT_TRUE(CWork::destroy(2));
    EXPECT_NE(CWork::create(config("bob")), third);
    EXPECT_EQ(status_.results().size(), 1u);
}

// A channel whose session the server ended is about to report its end, even
// while its socket is still open: a connect at once gets a channel of its own.
TEST_F(ChannelLink, ChannelWhoseSessionTheServerEndedIsNotReused) {
    ZeltDev::LinkFaults f;
    f.linger_after_disconnect = true;
    server_.set_faults(f);
    std::shared_ptr<CWork> first = CWork::create(config("alice"));
    await_a<ConnAckEvent>();
    server_.disconnect_clients(0, "");
    await_a<ServerDisconnectEvent>();
    ASSERT_EQ(CWork::current(), first);  // the server has not hung up
    std::shared_ptr<CWork> second = CWork::create(config("alice"));
    EXPECT_NE(second.get(), first.get());
    EXPECT_TRUE(status_.results().empty());
    EXPECT_EQ(await_a<ConnAckEvent>().body.status, 0);
}

// The channel is shared by whoever created it and its worker thread: a
// handle outlives the session and still names that channel (never a newer
// one at the same address); the channel goes with its last holder.
TEST_F(ChannelLink, ChannelLivesUntilItsLastHolderLetsGo) {
    std::shared_ptr<CWork> held = CWork::create(config("alice"));
    std::weak_ptr<CWork> unheld = held;
    await_a<ConnAckEvent>();
    EXPECT_TRUE(CWork::destroy(2));
    ASSERT_TRUE(CWork::wait_workers_idle(10000));
    EXPECT_EQ(CWork::current(), nullptr);
    EXPECT_EQ(held->config().token, "alice");
    clock_.advance(5000);
    std::weak_ptr<CWork> next = CWork::create(config("alice"));
    EXPECT_NE(next.lock(), held);
    held.reset();
    EXPECT_TRUE(unheld.expired());

    // Held by nobody but its worker: freed when the session ends.
    await_a<ConnAckEvent>();
    EXPECT_FALSE(next.expired());
    EXPECT_TRUE(CWork::destroy(2));
    ASSERT_TRUE(CWork::wait_workers_idle(10000));
    EXPECT_TRUE(next.expired());
}

TEST_F(ChannelLink, DataAfterDisconnectIsDropped) {
    ZeltDev::LinkFaults f;
    f.publish_after_disconnect = true;
    server_.set_faults(f);
    connect();
    EXPECT_TRUE(CWork::destroy(2));
    EXPECT_TRUE(CWork::wait_workers_idle(10000));
    EXPECT_EQ(log_.count("P-reason-C;;;abandon data if sent disconnect"), 1u);
    EXPECT_FALSE(seen([](const QueueEvent& e) { return packet_type(e) == kLinkPublish; }));
}

TEST_F(ChannelLink, SplitFramesAndBadChecksum) {
    ZeltDev::LinkFaults f;
    f.split_at = {1, 2, 5};  // header, checksum, length and body arrive apart
    server_.set_faults(f);
    connect();
    Command q;
    const uint8_t byte = 7;
    CWork::send_query("qryInfo", "bob", &byte, 1, forward_to(q));
    QueryAckEvent ack = await_a<QueryAckEvent>();
    EXPECT_NE(ack.waiter, nullptr);

    f.split_at.clear();
    f.corrupt_checksums = 1;
    server_.set_faults(f);
    CWork::send_query("qryInfo", "bob", &byte, 1, forward_to(q));
    let_worker_run();
    EXPECT_FALSE(seen([](const QueueEvent& e) { return packet_type(e) == kLinkQueryAck; }));
    CWork::send_query("qryInfo", "bob", &byte, 1, forward_to(q));  // the stream recovers
    await_a<QueryAckEvent>();
}

TEST_F(ChannelLink, RefusalsDecideWhetherTheChannelIsReused) {
    struct Case {
        int status;
        bool reused;  // a second create within 3 s with the same token
    };
    for (const Case& c : {Case{4, false}, Case{6, false}, Case{11, false}, Case{5, true}, Case{13, true}}) {
        const std::string token = "refuse:" + std::to_string(c.status);
        std::shared_ptr<CWork> first = CWork::create(config(token));
        ConnAckEvent ack = await_a<ConnAckEvent>();
        EXPECT_EQ(ack.body.status, c.status);
        EXPECT_TRUE(ack.first_report);
        EXPECT_EQ(CWork::create(config(token)) == first, c.reused) << "status " << c.status;
        if (!c.reused) await_a<ConnAckEvent>();
        CWork::destroy(2);
        ASSERT_TRUE(CWork::wait_workers_idle(10000));
        seen([](const QueueEvent&) { return false; });  // drain this round's events
        seen_.clear();
        clock_.advance(5000);
    }
    EXPECT_EQ(status_.results(), (std::vector<std::string>{"30015:reconnect in 3s", "30015:reconnect in 3s"}));
}

TEST_F(ChannelLink, EveryAddressFailing) {
    const uint16_t closed = closed_loopback_port();
    ASSERT_NE(closed, 0);
    CWork::create(config("alice", {{"127.0.0.1", closed, 0, 0, 0}}));
    StatusEvent failed = await_code(32061);
    EXPECT_EQ(failed.sub_code, 10061);
    EXPECT_EQ(failed.first_report, true);
    EXPECT_EQ(failed.statistics.text4, "P-rttcp-E");
    EXPECT_TRUE(seen([](const QueueEvent& e) {
        const auto* r = std::get_if<AddressReportEvent>(&e);
        return r && r->error == 10061;
    }));
    ASSERT_TRUE(CWork::wait_workers_idle(10000));
    EXPECT_EQ(CWork::current(), nullptr);

    // Without any address the client still hears the outcome.
    ChannelConfig none = config("alice");
    none.addresses.clear();
    clock_.advance(5000);
    CWork::create(none);
    EXPECT_EQ(await_code(30010).first_report, true);
    EXPECT_TRUE(CWork::wait_workers_idle(10000));
}

TEST_F(ChannelLink, ServerClosingEndsTheChannelAndReleasesWaiters) {
    ZeltDev::LinkFaults f;
    f.ack_delay_ms = 32000;
    server_.set_faults(f);
    connect();
    Command late, pending;
    const uint8_t byte = 1;
    CWork::send_publish("ppMsg", "bob", 1, &byte, 1, forward_to(late));
    ASSERT_TRUE(eventually([&] { return server_.stats().publishes == 1; }));
    clock_.advance(31000);  // the waiter expires in the 31st second
    WaiterExpiredEvent expired = await_a<WaiterExpiredEvent>();
    EXPECT_EQ(expired.statistics.code, 30003);
    clock_.advance(1000);  // then the PUBACK comes
    PubAckEvent puback = await_a<PubAckEvent>();
    EXPECT_EQ(puback.waiter, nullptr);  // nothing waits for it any more
    EXPECT_EQ(log_.count("P-reason-C;;;check_map;;;1 not in map"), 1u);

    f.ack_delay_ms = 0;
    f.withhold_acks = true;
    server_.set_faults(f);
    CWork::send_query("qryInfo", "bob", &byte, 1, forward_to(pending));
    ASSERT_TRUE(eventually([&] { return server_.stats().queries == 1; }));
    server_.close_connections();
    StatusEvent broken = await_code(30011);
    EXPECT_EQ(broken.sub_code, 10060);
    EXPECT_EQ(broken.first_report, false);
    WaiterExpiredEvent released = await_a<WaiterExpiredEvent>();
    released.waiter->result(30003, "response timeout", 0, 0, "");
    EXPECT_EQ(pending.results(), std::vector<std::string>{"30003:response timeout"});
    EXPECT_TRUE(CWork::wait_workers_idle(10000));
    EXPECT_EQ(CWork::current(), nullptr);
}

TEST_F(ChannelLink, DeviceInfoAndEnvironment) {
    CWork::environment_changed(&queue_);  // no channel
    EXPECT_EQ(await_code(30001).first_report, false);
    CWork::device_info("T14", "Lenovo", "Linux-6", "wifi", "none");
    connect("alice");
    EXPECT_EQ(server_.stats().will_message, "PC-Lenovo|T14|Linux_6|wifi|none-1.0");
    CWork::environment_changed(&queue_);
    EXPECT_EQ(log_.count("P-reason-C;;;env_changed;;;0"), 1u);
    // A change of network type makes the next create start afresh.
    CWork::device_info("T14", "Lenovo", "Linux-6", "4g", "none");
    std::shared_ptr<CWork> first = CWork::current();
    EXPECT_NE(CWork::create(config("alice")), first);
    EXPECT_TRUE(status_.results().empty());
}

TEST_F(ChannelLink, ServerDisconnectAndUnknownTypes) {
    connect();
    server_.push_frame(0x50, "odd");  // a QUERY is never sent to a client
    server_.disconnect_clients(1, "kicked");
    const DisconnectBody body = await_a<ServerDisconnectEvent>().body;
    EXPECT_EQ(body.status, 1);
    EXPECT_EQ(body.reason, "kicked");
    EXPECT_EQ(log_.count("P-code-C;;;unknown type;;;5"), 1u);
    EXPECT_FALSE(seen([](const QueueEvent& e) { return packet_type(e) == 5; }));
    await_code(30011);  // then the server hangs up
    EXPECT_TRUE(CWork::wait_workers_idle(10000));
}

TEST(ChannelRace, SecondSocketOfTheRaceOnlyLogsConnectSent) {
    Lines log;
    set_log_config(2, &log);
    ZeltDev::LinkServer server;
    ASSERT_TRUE(server.start());
    SocketHandler handler;
    // An empty race makes a fresh race number; another fd has won it.
    complexconnection(handler, nullptr, {}, nullptr);
    const uint32_t race = current_race_number();
    ASSERT_TRUE(claim_race_win(race, 100000));
    {
        CZcSocket late(&handler, nullptr, race, 4000);
        ASSERT_NE(late.connect("127.0.0.1", server.port()), -1);
        handler.add(&late);
        ASSERT_TRUE(eventually([&] {
            handler.loop_once(0, 10000);
            return late.connected();
        }));
        EXPECT_EQ(log.count("P-reason-C;;;onconnect;;;connect sent"), 1u);
        EXPECT_EQ(late.session_state(), kSessionNone);
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(server.stats().connects, 0);  // no CONNECT went out
    }
    server.stop();
    set_log_config(0, nullptr);
}

}  // namespace
}  // namespace ZeltCloud
