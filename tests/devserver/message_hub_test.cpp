// The development server's messaging side over real loopback sockets, driven
// by a small client made of the link packet builders and parser: PUBACKs,
// inbox paging, online delivery, own copies, history, clean, DISCONNECT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devserver/link/link_server.h"
#include "clock/clock.h"
#include "imlib/net/link_body_reader.h"
#include "imlib/net/link_packet.h"
#include "imlib/net/packet_parser.h"
#include "imlib/net/socket_ring_buffer.h"
#include "imlib/net/zwtp_package.h"
#include "imlib/protocol/down_stream_record.h"
#include "imlib/protocol/pb_environment.h"
#include "tests/support/loopback.h"

namespace ZeltDev {
namespace {

using ZeltCloud::PbEnvironment;
using ZeltCloud::PbReader;
using ZeltCloud::LinkPacketPtr;

// Built once on first use and never freed, so the registered message types stay valid in every
// test, the sender threads of the last test included; C++11 makes the static's initialisation
// thread-safe.
const PbEnvironment& env() {
    static PbEnvironment* e = [] {
        auto* p = new PbEnvironment;
        p->register_csmsg();
        return p;
    }();
    return *e;
}

// Callers treat a null reader as bytes that do not parse as the named type.
std::unique_ptr<PbReader> read_as(const char* type, const std::string& bytes) {
    return env().new_reader(type, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// users adds one repeated entry per id, and i10 is set only for a nonzero cuid, so a zero cuid
// leaves that field absent.
std::string up_stream(const std::string& content, const std::vector<std::string>& users = {}, int64_t cuid = 0) {
    auto w = env().new_writer("UpStreamMessage");
    w->set_int("sessionId", 3);
    w->set_string("classname", "ZC:TxtMsg");
    w->set_string("content", content);
    for (const auto& u : users) w->set_string("users", u);
    if (cuid) w->set_int("i10", cuid);
    std::string out;
    EXPECT_TRUE(w->serialize(&out));
    return out;
}

// ispolling is always 0 here; syncTime selects received messages and syncSend the sender's own
// copies, as the inbox test shows.
std::string sync_request(int64_t sync, int64_t sync_send) {
    auto w = env().new_writer("SyncRequestMsg");
    w->set_int("syncTime", sync);
    w->set_int("ispolling", 0);
    w->set_int("syncSend", sync_send);
    std::string out;
    EXPECT_TRUE(w->serialize(&out));
    return out;
}

std::string history_request(const std::string& target, int64_t time, int count, int order) {
    auto w = env().new_writer("HistoryMsgI");
    w->set_string("targetId", target);
    w->set_int("time", time);
    w->set_int("count", count);
    w->set_int("order", order);
    std::string out;
    EXPECT_TRUE(w->serialize(&out));
    return out;
}

struct Received {
    int type = 0;
    int dup = 0;
    int qos = 0;
    // Stored after decipher_packet, so it can go straight to the read_* parsers.
    std::string body;  // deciphered
};

// One client session on a plain socket.
class Peer {
public:
    explicit Peer(uint16_t port) {
        fd_ = ZeltCloud::connect_loopback(port);
        connected_ = fd_ >= 0;
    }
    ~Peer() { ::close(fd_); }

    // The very first packet must be a CONNACK with status 0; a refusal or any other packet
    // arriving first gives false.
    bool login(const std::string& token) {
        send(ZeltCloud::CZwtpConnect("app", "dev", "key", token, false, ""));
        Received r;
        if (!next(&r) || r.type != ZeltCloud::kLinkConnAck) return false;
        return ZeltCloud::read_connack(bytes(r.body), r.body.size()).status == 0;
    }
    // MSG_NOSIGNAL keeps a write to a socket the server already closed from raising SIGPIPE; the
    // failed send then fails the ASSERT instead.
    void send(const ZeltCloud::CZwtpPackage& p) {
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(::send(fd_, p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size()));
    }
    // Ids come from a per-peer counter that starts at 1; after 65535 the uint16_t wraps to 0.
    uint16_t publish(const std::string& topic, const std::string& target, const std::string& payload, int qos = 1) {
        const uint16_t id = ++msg_id_;
        send(ZeltCloud::CZwtpPublish(id, bytes(payload), payload.size(), topic, target, qos, {}));
        return id;
    }
    // PUBLISH and wait for its PUBACK.
    ZeltCloud::PubAckBody publish_acked(const std::string& topic, const std::string& target,
                                        const std::string& payload) {
        // next_of stashes any pushes that arrive first, so waiting for the PUBACK does not lose
        // them for next or next_publish.
        const uint16_t id = publish(topic, target, payload);
        Received r;
        EXPECT_TRUE(next_of(ZeltCloud::kLinkPubAck, &r));
        const auto ack = ZeltCloud::read_puback(bytes(r.body), r.body.size());
        EXPECT_EQ(ack.msg_id, id);
        return ack;
    }
    // QUERY and wait for its QUERYACK; returns the payload.
    std::string query(const std::string& topic, const std::string& target, const std::string& payload,
                      uint16_t* status = nullptr) {
        const uint16_t id = ++msg_id_;
        send(ZeltCloud::CZwtpQuery(id, bytes(payload), payload.size(), topic, target, 1, {}));
        Received r;
        EXPECT_TRUE(next_of(ZeltCloud::kLinkQueryAck, &r));
        const auto ack = ZeltCloud::read_queryack(bytes(r.body), r.body.size());
        EXPECT_EQ(ack.msg_id, id);
        if (status) *status = ack.status;
        // A null payload gives an empty string; otherwise payload_length bytes are copied into the
        // result.
        return ack.payload ? std::string(reinterpret_cast<const char*>(ack.payload), ack.payload_length)
                           : std::string();
    }
    // The next packet of `type`; packets of other types met on the way are
    // kept for next().
    bool next_of(int type, Received* out) {
        // The stash is searched oldest first, so a wanted packet that was already received is
        // returned before any more reading.
        for (size_t i = 0; i < stash_.size(); ++i) {
            if (stash_[i].type != type) continue;
            *out = stash_[i];
            stash_.erase(stash_.begin() + static_cast<long>(i));
            return true;
        }
        for (;;) {
            // Each read gets its own five-second limit, so a steady flow of unwanted packets can
            // keep this waiting longer than that.
            if (!read_packet(out, 5000)) return false;
            if (out->type == type) return true;
            stash_.push_back(*out);
        }
    }
    // The next packet within `wait_ms`; false on timeout or close.
    bool next(Received* out, int wait_ms = 5000) {
        // Stashed packets come first, so next keeps arrival order with what next_of set aside.
        if (!stash_.empty()) {
            *out = stash_.front();
            stash_.pop_front();
            return true;
        }
        return read_packet(out, wait_ms);
    }
    // Drops every packet already received or arriving within `wait_ms`.
    void drain(int wait_ms = 100) {
        // Loops until next reports a timeout or a close, so it ends at the first silence of
        // wait_ms.
        Received r;
        while (next(&r, wait_ms)) {
        }
    }

private:
    // Parses from what is already buffered before polling, since one recv can bring several
    // packets and a parse may leave the rest in ring_.
    bool read_packet(Received* out, int wait_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            LinkPacketPtr p;
            uint16_t large = 0;
            bool corrupt = false;
            // The same CipherSettings are used to parse and to decipher the packet.
            if (ZeltCloud::parse_packet(ring_, p, large, corrupt, ZeltCloud::CipherSettings{0, 1, ""})) {
                ZeltCloud::decipher_packet(*p, ZeltCloud::CipherSettings{0, 1, ""});
                out->type = p->type;
                out->dup = p->dup;
                out->qos = p->qos;
                // When body() is null the pointer of an empty string is used, with p->length as
                // the byte count.
                out->body.assign(reinterpret_cast<const char*>(p->body() ? p->body() : bytes(std::string())),
                                 p->length);
                return true;
            }
            // A corrupt stream or a closed socket ends reading only after the buffered bytes have
            // failed to give a whole packet.
            if (corrupt || closed_) return false;
            // The time left is recomputed on each pass, so wait_ms bounds the whole call and not
            // each poll.
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, left) <= 0) return false;
            uint8_t buf[4096];
            const ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
            // After a close the loop runs once more, so packets already in ring_ are still
            // returned before false.
            if (k <= 0) {
                closed_ = true;
                continue;
            }
            ring_.write(buf, static_cast<size_t>(k));
        }
    }
public:
    // The next server PUBLISH: its topic, target and payload.
    ZeltCloud::ServerPublishBody next_publish(std::string* payload, std::string* raw = nullptr) {
        Received r;
        EXPECT_TRUE(next(&r));
        EXPECT_EQ(r.type, ZeltCloud::kLinkPublish);
        if (raw) *raw = r.body;
        // read_server_publish is given last_'s bytes, and last_ is a member, so that buffer
        // outlives this call until the next one replaces it.
        last_ = r.body;
        auto p = ZeltCloud::read_server_publish(bytes(last_), last_.size());
        payload->assign(reinterpret_cast<const char*>(p.payload ? p.payload : bytes(last_)), p.payload_length);
        return p;
    }
    // True when no packet, stashed or new, arrives within wait_ms; it checks that a peer was sent
    // nothing.
    bool quiet(int wait_ms = 150) {
        Received r;
        return !next(&r, wait_ms);
    }
    bool connected() const { return connected_; }
    bool closed() const { return closed_; }

private:
    std::deque<Received> stash_;
    static const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    uint16_t msg_id_ = 0;
    // Collects raw received bytes until parse_packet can take whole packets out of them.
    ZeltCloud::SocketRingBuffer ring_;
    std::string last_;
};

class MessageHubTest : public ::testing::Test {
protected:
    // Each call builds a new server, and a second call in one test replaces and destroys the
    // previous one.
    void start(DeliveryMode mode = DeliveryMode::kAuto) {
        LinkServerOptions o;
        o.messaging = true;
        o.delivery = mode;
        server_ = std::make_unique<LinkServer>(o);
        ASSERT_TRUE(server_->start());
    }
    std::unique_ptr<Peer> login(const std::string& token) {
        auto p = std::make_unique<Peer>(server_->port());
        EXPECT_TRUE(p->connected());
        EXPECT_TRUE(p->login(token)) << token;
        return p;
    }
    // The manual clock fixes now at 1700000000123 ms, and ScopedClock is given its address.
    // Members are built in declaration order and destroyed in reverse, so the server, declared
    // last, is gone before scoped_ and clock_.
    ZeltCloud::ManualClock clock_{1700000000123LL};
    ZeltCloud::ScopedClock scoped_{&clock_};
    std::unique_ptr<LinkServer> server_;
};

TEST_F(MessageHubTest, PubAckCarriesFreshUidDateAndChosenStatus) {
    start();
    auto alice = login("alice");
    // Per the cases, this topic status is reported in the PUBACK but does not stop the message
    // from being kept.
    server_->messages()->set_topic_status("ppMsgN", 21502);
    struct Case {
        const char* topic;
        int next_status;  // -1: none queued
        uint16_t status;
        bool kept;
    };
    // A queued status applies to the next publish only: 30002 refuses it with no uid and nothing
    // kept, while 0 overrides the ppMsgN status once. Five of the six cases are kept.
    const Case cases[] = {
        {"ppMsgP", -1, 0, true},       {"ppMsgP", -1, 0, true},  {"ppMsgN", -1, 21502, true},
        {"ppMsgP", 30002, 30002, false}, {"ppMsgN", 0, 0, true},  {"pgMsgP", -1, 0, true},
    };
    std::set<std::string> uids;
    int64_t last_ms = 0;
    size_t kept = 0;
    for (const Case& c : cases) {
        if (c.next_status >= 0) server_->messages()->queue_next_status(static_cast<uint16_t>(c.next_status));
        const auto ack = alice->publish_acked(c.topic, "bob", up_stream("hi", {"bob"}));
        EXPECT_EQ(ack.status, c.status) << c.topic;
        if (!c.kept) {
            EXPECT_TRUE(ack.message_uid.empty());
            continue;
        }
        ++kept;
        EXPECT_TRUE(uids.insert(ack.message_uid).second) << "uid reused: " << ack.message_uid;
        // The clock stands still: each message still gets a later time.
        const int64_t ms = int64_t{ack.server_date} * 1000 + ack.millis;
        EXPECT_GE(ms, clock_.now_ms());
        EXPECT_GT(ms, last_ms);
        last_ms = ms;
    }
    // The group publish addressed to "bob" also lands in his inbox, so all five kept messages are
    // there.
    EXPECT_EQ(server_->messages()->messages().size(), kept);
    EXPECT_EQ(server_->messages()->inbox_size("bob"), kept);

    // Not a message: refused, nothing kept.
    EXPECT_EQ(alice->publish_acked("ppMsgP", "bob", "\xff\xff").status, 1);
    // The unparsable payload leaves the store as it was.
    EXPECT_EQ(server_->messages()->messages().size(), kept);
}

struct Batch {
    std::vector<std::string> contents;
    std::vector<std::string> uids;
    int64_t sync_time = 0;
    int64_t has_msg = -1;
};

// has_msg stays -1 if the payload does not parse, which fails any comparison with 0 or 1.
Batch read_batch(const std::string& payload) {
    Batch b;
    auto r = read_as("HistoryMessagesO", payload);
    EXPECT_NE(r, nullptr);
    if (!r) return b;
    for (int i = 0; i < r->size("list"); ++i) {
        auto m = r->nested("list", i);
        b.contents.push_back(m->get_string("content"));
        b.uids.push_back(m->get_string("msgId"));
    }
    b.sync_time = r->get_int("syncTime");
    b.has_msg = r->get_int("hasMsg");
    return b;
}

TEST_F(MessageHubTest, OfflineInboxIsPagedInOrderWithoutRepeats) {
    start();
    auto alice = login("alice");
    std::vector<int64_t> times;
    // Bob is not logged in while all 450 are sent, so every one waits in his inbox.
    for (int i = 0; i < 450; ++i) {
        const auto ack = alice->publish_acked("ppMsgP", "bob", up_stream("m" + std::to_string(i)));
        times.push_back(int64_t{ack.server_date} * 1000 + ack.millis);
    }
    auto bob = login("bob");
    // hasMsg 1 marks the batch that ends the inbox.
    const size_t sizes[] = {200, 200, 50, 0};
    const int64_t has_msg[] = {0, 0, 1, 1};
    int64_t sync = 0;
    std::set<std::string> uids;
    int index = 0;
    for (int round = 0; round < 4; ++round) {
        const Batch b = read_batch(bob->query("pullMsg", "", sync_request(sync, 0)));
        ASSERT_EQ(b.contents.size(), sizes[round]) << "round " << round;
        EXPECT_EQ(b.has_msg, has_msg[round]) << "round " << round;
        for (size_t i = 0; i < b.contents.size(); ++i, ++index) {
            EXPECT_EQ(b.contents[i], "m" + std::to_string(index));
            EXPECT_TRUE(uids.insert(b.uids[i]).second);
        }
        // syncTime is the time of the last message returned so far; on the empty fourth batch it
        // stays at times[449].
        EXPECT_EQ(b.sync_time, index > 0 ? times[index - 1] : 0);
        sync = b.sync_time;
    }
    EXPECT_EQ(uids.size(), 450u);

    // A sync time in the middle: only what is newer.
    EXPECT_EQ(read_batch(bob->query("pullMsg", "", sync_request(times[444], 0))).contents.size(), 5u);

    // The sender's own copies come back to her by syncSend, marked as sent and
    // filed under the other party.
    const std::string payload = alice->query("pullMsg", "", sync_request(0, times[447]));
    // Alice received nothing, so syncTime 0 adds no entries, and syncSend times[447] leaves only
    // m448 and m449.
    auto r = read_as("HistoryMessagesO", payload);
    ASSERT_EQ(r->size("list"), 2);
    EXPECT_EQ(r->nested("list", 0)->get_string("content"), "m448");
    EXPECT_EQ(r->nested("list", 0)->get_int("direction"), 1);
    EXPECT_EQ(r->nested("list", 0)->get_string("fromUserId"), "bob");
    // hasMsg 1 again marks the end of the list.
    EXPECT_EQ(r->get_int("hasMsg"), 1);
}

// The client's own decoding of a pulled inbox files every message, received or
// sent from another device, under the right conversation.
TEST_F(MessageHubTest, PulledInboxDecodesIntoTheRightConversations) {
    start();
    auto alice = login("alice");
    auto bob = login("bob");
    alice->publish_acked("ppMsgP", "bob", up_stream("to bob"));
    alice->publish_acked("pgMsgP", "grp", up_stream("to group", {"bob", "carol"}));
    bob->publish_acked("ppMsgP", "alice", up_stream("to alice"));
    bob->publish_acked("pgMsgP", "grp", up_stream("bob to group", {"alice"}));

    struct Expect {
        const char* content;
        const char* target;
        const char* sender;
        uint8_t direction;
        bool inbox;
        int32_t counts_unread;
    };
    // A private message is filed under the other party, so bob's reply to alice has target "bob",
    // while group messages keep the group id; only received entries count as unread and belong to
    // the inbox.
    const Expect expected[] = {
        {"to bob", "bob", "alice", ZeltCloud::kDirectionSent, false, 0},
        {"to group", "grp", "alice", ZeltCloud::kDirectionSent, false, 0},
        {"to alice", "bob", "bob", ZeltCloud::kDirectionReceived, true, 1},
        {"bob to group", "grp", "bob", ZeltCloud::kDirectionReceived, true, 1},
    };
    // Sync and syncSend of 0 return everything in time order: alice's two sends, then bob's two.
    auto r = read_as("HistoryMessagesO", alice->query("pullMsg", "", sync_request(0, 0)));
    ASSERT_EQ(r->size("list"), 4);
    // The context's user id decides which entries count as sent by the reader.
    ZeltCloud::DownStreamContext context;
    context.user_id = "alice";
    for (int i = 0; i < 4; ++i) {
        const Expect& e = expected[i];
        ZeltCloud::MessageRecord rec;
        bool inbox = false;
        ASSERT_TRUE(ZeltCloud::batch_record_from_down_stream(*r->nested("list", i), context, &rec, &inbox)) << i;
        EXPECT_EQ(rec.content, e.content);
        EXPECT_EQ(rec.target_id, e.target) << e.content;
        EXPECT_EQ(rec.sender_id, e.sender) << e.content;
        EXPECT_EQ(rec.direction, e.direction) << e.content;
        EXPECT_EQ(inbox, e.inbox) << e.content;
        EXPECT_EQ(rec.counts_unread, e.counts_unread) << e.content;
        EXPECT_EQ(rec.persisted, 1) << e.content;
    }
}

TEST_F(MessageHubTest, OnlineDeliveryPushesWholeMessageOrNotifies) {
    struct Case {
        DeliveryMode mode;
        bool pull_first;  // the recipient drained its inbox before the message
        const char* method;
    };
    // kPush always sends the whole message and kNotify only a notice; kAuto sends a notice until
    // the recipient has pulled its inbox, then the whole message.
    const Case cases[] = {
        {DeliveryMode::kPush, false, "s_msg"},
        {DeliveryMode::kNotify, true, "s_ntf"},
        {DeliveryMode::kAuto, false, "s_ntf"},
        {DeliveryMode::kAuto, true, "s_msg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.pull_first ? " after pull" : ""));
        // Each case starts a fresh server, so inboxes and sessions from earlier cases do not carry
        // over.
        start(c.mode);
        auto alice = login("alice");
        auto bob = login("bob#2");
        if (c.pull_first) {
            // An empty inbox answers with hasMsg 1, the end mark.
            EXPECT_EQ(read_batch(bob->query("pullMsg", "", sync_request(0, 0))).has_msg, 1);
        }
        const auto ack = alice->publish_acked("pgMsgP", "grp", up_stream("hello", {"bob", "alice"}));
        const int64_t time = int64_t{ack.server_date} * 1000 + ack.millis;
        std::string payload;
        const auto p = bob->next_publish(&payload);
        EXPECT_EQ(p.topic, c.method);
        EXPECT_EQ(p.target_id, "grp");
        if (std::string(c.method) == "s_msg") {
            auto m = read_as("DownStreamMessage", payload);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->get_string("fromUserId"), "alice");
            EXPECT_EQ(m->get_int("type"), 3);
            EXPECT_EQ(m->get_string("groupId"), "grp");
            EXPECT_EQ(m->get_string("content"), "hello");
            EXPECT_EQ(m->get_string("msgId"), ack.message_uid);
            EXPECT_EQ(m->get_int("dataTime"), time);
            EXPECT_EQ(m->get_int("status") & 1, 1);  // counts for the sync mark
        } else {
            auto n = read_as("NotifyMsg", payload);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->get_int("type"), 1);
            EXPECT_EQ(n->get_int("time"), time);
        }
        // The message waits in the inbox either way; the sender, listed too,
        // gets nothing pushed on her only session.
        EXPECT_EQ(server_->messages()->inbox_size("bob"), 1u);
        EXPECT_TRUE(alice->quiet());
        server_->stop();
    }
}

// The mention bit (64) is set in each recipient's own copy, pushed or pulled,
// only when the content mentions everyone or lists that recipient.
TEST_F(MessageHubTest, MentionBitIsSetPerRecipientFromTheContent) {
    struct Case {
        const char* content;
        bool bob;
        bool carol;
    };
    // The last content is cut-off JSON, so no mention can be read from it and neither bit is set.
    const Case cases[] = {
        {R"({"content":"all","mentionedInfo":{"type":1}})", true, true},
        {R"({"content":"to bob","mentionedInfo":{"type":2,"userIdList":["dave","bob"]}})", true, false},
        {R"({"content":"nobody here","mentionedInfo":{"type":2,"userIdList":["dave"]}})", false, false},
        {R"({"content":"cut","mentionedInfo":{"type":1,"userIdList":["bob"])", false, false},
    };
    start(DeliveryMode::kPush);
    auto alice = login("alice");
    auto bob = login("bob");
    auto carol = login("carol");
    for (const Case& c : cases) {
        alice->publish_acked("pgMsgP", "grp", up_stream(c.content, {"bob", "carol"}));
        // For each case bob's push is read, then carol's; each gets exactly one push per publish.
        for (auto [peer, expected] : {std::make_pair(bob.get(), c.bob), std::make_pair(carol.get(), c.carol)}) {
            std::string payload;
            ASSERT_EQ(peer->next_publish(&payload).topic, "s_msg");
            auto m = read_as("DownStreamMessage", payload);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->get_string("content"), c.content);
            EXPECT_EQ((m->get_int("status") & 64) != 0, expected) << "pushed: " << c.content;
        }
    }
    // The same bits in each pulled inbox; the sender's own copies and the
    // stored messages keep the status word as accepted.
    const auto pulled_bits = [](Peer& peer) {
        // Pulls everything from the start and lists bit 64 of each entry in order; an unparsable
        // reply gives an empty vector.
        std::vector<bool> bits;
        auto r = read_as("HistoryMessagesO", peer.query("pullMsg", "", sync_request(0, 0)));
        for (int i = 0; r && i < r->size("list"); ++i)
            bits.push_back((r->nested("list", i)->get_int("status") & 64) != 0);
        return bits;
    };
    // Bob is mentioned in the first two cases and carol only in the first; alice's four entries
    // are her own copies and carry no bit.
    EXPECT_EQ(pulled_bits(*bob), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(pulled_bits(*carol), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(pulled_bits(*alice), (std::vector<bool>{false, false, false, false}));
    // The bit is added only to the copies sent out; each stored message keeps the sender's status
    // word.
    for (const StoredMessage& m : server_->messages()->messages()) EXPECT_EQ(m.status & 64, 0) << m.content;
}

TEST_F(MessageHubTest, OwnMessageGoesToTheSendersOtherSessionConfirmed) {
    start();
    auto first = login("alice#1");
    auto second = login("alice#2");
    // The nonzero cuid puts 4242 in i10, which the other session must receive unchanged.
    const auto ack = first->publish_acked("pdMsgN", "talk", up_stream("mine", {"carol"}, 4242));
    ASSERT_EQ(ack.status, 0);

    std::string payload;
    // The copy goes only to alice's other session, as an UpStreamMessage on topic pdMsg.
    const auto p = second->next_publish(&payload);
    EXPECT_EQ(p.topic, "pdMsg");
    EXPECT_EQ(p.target_id, "talk");
    auto up = read_as("UpStreamMessage", payload);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->get_string("content"), "mine");
    EXPECT_EQ(up->get_int("i10"), 4242);
    // Confirmed at once: PUBACK with the dup flag, the push's msgId, uid and time.
    Received confirm;
    ASSERT_TRUE(second->next(&confirm));
    EXPECT_EQ(confirm.type, ZeltCloud::kLinkPubAck);
    EXPECT_EQ(confirm.dup, 8);
    const auto c = ZeltCloud::read_puback(reinterpret_cast<const uint8_t*>(confirm.body.data()), confirm.body.size());
    // The confirmation reuses the msg_id of the push just before it, with the uid and time from
    // the sender's own PUBACK.
    EXPECT_EQ(c.msg_id, p.msg_id);
    EXPECT_EQ(c.message_uid, ack.message_uid);
    EXPECT_EQ(c.server_date, ack.server_date);
    EXPECT_EQ(c.millis, ack.millis);
    // The sending session gets nothing beyond its PUBACK.
    EXPECT_TRUE(first->quiet());
    // Carol, listed in users, still gets the message in her inbox.
    EXPECT_EQ(server_->messages()->inbox_size("carol"), 1u);
}

TEST_F(MessageHubTest, HistoryAndCleanAreAnsweredFromWhatIsStored) {
    start();
    auto alice = login("alice");
    auto bob = login("bob");
    std::vector<int64_t> times;
    // Even i is alice to bob and odd i is bob to alice, so h0, h2 and h4 are alice's and h1 and h3
    // are bob's, all in one conversation.
    for (int i = 0; i < 5; ++i) {
        Peer& from = i % 2 ? *bob : *alice;
        const auto ack = from.publish_acked("ppMsgP", i % 2 ? "alice" : "bob", up_stream("h" + std::to_string(i)));
        times.push_back(int64_t{ack.server_date} * 1000 + ack.millis);
    }
    // This message belongs to another conversation and must not show up in the pages with bob.
    alice->publish_acked("ppMsgP", "carol", up_stream("other conversation"));

    // Older pages, newest first; syncTime is where the next page starts.
    struct Page {
        int64_t time;
        int order;
        std::vector<std::string> contents;
        int64_t has_msg;
    };
    // Order 0 walks to older messages from time (0 meaning the newest end) and order 1 to newer,
    // two per page; here hasMsg 1 means more remain and 0 that the page reached the end.
    const Page pages[] = {
        {0, 0, {"h4", "h3"}, 1},
        {times[3], 0, {"h2", "h1"}, 1},
        {times[1], 0, {"h0"}, 0},
        {times[1], 1, {"h2", "h3"}, 1},
        {times[3], 1, {"h4"}, 0},
    };
    for (const Page& pg : pages) {
        const Batch b = read_batch(alice->query("qryPMsg", "", history_request("bob", pg.time, 2, pg.order)));
        EXPECT_EQ(b.contents, pg.contents) << pg.time << "/" << pg.order;
        EXPECT_EQ(b.has_msg, pg.has_msg);
    }
    // With count 1 the only entry is h4, and syncTime is its time.
    auto h = read_as("HistoryMessagesO", alice->query("qryPMsg", "", history_request("bob", 0, 1, 0)));
    EXPECT_EQ(h->nested("list", 0)->get_int("direction"), 1);  // h4 is alice's own
    EXPECT_EQ(h->get_int("syncTime"), times[4]);

    uint16_t status = 99;
    // Cleaning up to times[2] drops h0 to h2 from alice's view and answers with an empty payload
    // and status 0.
    EXPECT_TRUE(alice->query("cleanPMsg", "", history_request("bob", times[2], 0, 0), &status).empty());
    EXPECT_EQ(status, 0);
    // Only h4 and h3 remain for alice after the clean, newest first.
    EXPECT_EQ(read_batch(alice->query("qryPMsg", "", history_request("bob", 0, 10, 0))).contents,
              (std::vector<std::string>{"h4", "h3"}));
    // Bob's view is his own.
    EXPECT_EQ(read_batch(bob->query("qryPMsg", "", history_request("alice", 0, 10, 0))).contents.size(), 5u);
}

TEST_F(MessageHubTest, ChatroomMembersAreNotifiedAndPullTheNewest) {
    start();
    auto alice = login("alice");
    auto bob = login("bob");
    auto carol = login("carol");
    // joinChrmR fails with 1 while the room does not exist; after bob's joinChrm it exists and
    // alice's joinChrmR succeeds.
    EXPECT_EQ(bob->publish_acked("joinChrmR", "room", "").status, 1);  // no such chatroom yet
    EXPECT_EQ(bob->publish_acked("joinChrm", "room", "").status, 0);
    EXPECT_EQ(alice->publish_acked("joinChrmR", "room", "").status, 0);
    int64_t last = 0;
    for (const char* text : {"c0", "c1", "c2"}) {
        const auto ack = alice->publish_acked("chatMsg", "room", up_stream(text));
        last = int64_t{ack.server_date} * 1000 + ack.millis;
        std::string payload;
        // Bob, a member, gets a type-2 notice per message with the room id and the message time;
        // alice, the sender, gets none.
        EXPECT_EQ(bob->next_publish(&payload).topic, "s_ntf");
        auto n = read_as("NotifyMsg", payload);
        EXPECT_EQ(n->get_int("type"), 2);
        EXPECT_EQ(n->get_string("chrmId"), "room");
        EXPECT_EQ(n->get_int("time"), last);
    }
    EXPECT_TRUE(alice->quiet());
    EXPECT_TRUE(carol->quiet());  // not a member
    // Chatroom messages go to no inbox.
    EXPECT_EQ(server_->messages()->inbox_size("bob"), 0u);

    auto pull = [](int64_t sync, int count) {
        auto w = env().new_writer("ChrmPullMsg");
        w->set_int("syncTime", sync);
        w->set_int("count", count);
        std::string out;
        w->serialize(&out);
        return out;
    };
    // With sync 0 and count 2 the two newest come back oldest first, with syncTime at the last
    // one; pulling from that time returns nothing.
    const Batch newest = read_batch(carol->query("chrmPull", "room", pull(0, 2)));
    EXPECT_EQ(newest.contents, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(newest.sync_time, last);
    EXPECT_TRUE(read_batch(carol->query("chrmPull", "room", pull(last, 2))).contents.empty());
    // qryCHMsg returns the room history newest first.
    EXPECT_EQ(read_batch(bob->query("qryCHMsg", "", history_request("room", 0, 10, 0))).contents,
              (std::vector<std::string>{"c2", "c1", "c0"}));

    // After exitChrm bob is no longer notified.
    EXPECT_EQ(bob->publish_acked("exitChrm", "room", "").status, 0);
    alice->publish_acked("chatMsg", "room", up_stream("c3"));
    EXPECT_TRUE(bob->quiet());
}

TEST_F(MessageHubTest, DisconnectsOneUserWithReasonAndPushesStatus) {
    start();
    auto alice = login("alice");
    auto bob = login("bob");
    // Alice gets s_stat with bob's UserInfo, the status text carried in userName.
    ASSERT_TRUE(server_->push_status("alice", "bob", "away"));
    std::string payload;
    const auto p = alice->next_publish(&payload);
    EXPECT_EQ(p.topic, "s_stat");
    auto info = read_as("UserInfo", payload);
    EXPECT_EQ(info->get_string("userId"), "bob");
    EXPECT_EQ(info->get_string("userName"), "away");

    // Bob gets a DISCONNECT with status 1 and the reason text, then the connection closes, so the
    // next read fails and closed() turns true.
    server_->disconnect_user("bob", 1, "signed in elsewhere");
    Received r;
    ASSERT_TRUE(bob->next(&r));
    ASSERT_EQ(r.type, ZeltCloud::kLinkDisconnect);
    const auto d = ZeltCloud::read_server_disconnect(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.reason, "signed in elsewhere");
    EXPECT_FALSE(bob->next(&r));
    EXPECT_TRUE(bob->closed());
    // Alice stays connected.
    alice->send(ZeltCloud::ZwtpPingReq());
    // The PINGRESP answer shows alice's session survived bob's removal.
    ASSERT_TRUE(alice->next(&r));
    EXPECT_EQ(r.type, ZeltCloud::kLinkPingResp);
}

TEST_F(MessageHubTest, SessionsPublishingAtOnceLoseNothing) {
    // Starting in notify mode, the switches below then alternate between both modes while messages
    // arrive.
    start(DeliveryMode::kNotify);
    constexpr int kSenders = 4;
    constexpr int kEach = 60;
    std::vector<std::unique_ptr<Peer>> senders;
    for (int s = 0; s < kSenders; ++s) senders.push_back(login("u" + std::to_string(s)));
    auto bob = login("bob");
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) senders[s]->publish_acked("ppMsgP", "bob", up_stream(std::to_string(i)));
        });
    // Test switches change while messages flow.
    for (int i = 0; i < 50; ++i) {
        server_->messages()->set_delivery(i % 2 ? DeliveryMode::kPush : DeliveryMode::kNotify);
        server_->messages()->set_batch(100 + i);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : threads) t.join();
    // A batch of 1000 lets one pull return all 240 messages, so hasMsg 1 marks the end at once.
    server_->messages()->set_batch(1000);
    // Bob reads nothing until now; any pushes he was sent in push mode are stashed by next_of
    // while it waits for the QUERYACK.
    const Batch b = read_batch(bob->query("pullMsg", "", sync_request(0, 0)));
    ASSERT_EQ(b.uids.size(), static_cast<size_t>(kSenders * kEach));
    EXPECT_EQ(b.has_msg, 1);
    EXPECT_EQ(std::set<std::string>(b.uids.begin(), b.uids.end()).size(), b.uids.size());
    // Each sender's messages arrive in the order sent.
    std::vector<int> expected(kSenders, 0);
    // A second pull from 0 is decoded to check each sender's sequence.
    auto r = read_as("HistoryMessagesO", bob->query("pullMsg", "", sync_request(0, 0)));
    for (int i = 0; i < r->size("list"); ++i) {
        auto m = r->nested("list", i);
        // User ids run "u0" to "u3"; the digit after 'u' indexes expected, which holds the next
        // number each sender should show.
        const int from = std::stoi(m->get_string("fromUserId").substr(1));
        EXPECT_EQ(m->get_string("content"), std::to_string(expected[from]++));
    }
}

}  // namespace
}  // namespace ZeltDev
