// Chat messages sent through the real link channel to the development server
// over loopback; acknowledgements are handed back the way the client's
// dispatch thread does (uid first, then status with the date text).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "devserver/link/link_server.h"
#include "clock/clock.h"
#include "imlib/net/link_body_reader.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/protocol/message_command.h"
#include "imlib/core/work_channel.h"
#include "tests/protocol/command_fakes.h"
#include "tests/protocol/link_test_base.h"

namespace ZeltCloud {
namespace {

// Decodes every chat message it receives and accepts it with 21502.
class MessageTopic final : public ZeltDev::TopicHandler {
public:
    explicit MessageTopic(std::shared_ptr<PbEnvironment> env) : env_(std::move(env)) {}
    ZeltDev::LinkReply handle(const ZeltDev::LinkRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto r = env_->new_reader("UpStreamMessage", reinterpret_cast<const uint8_t*>(request.payload.data()),
                                  request.payload.size());
        contents.push_back(r ? r->get_string("content") : "<undecodable>");
        targets.push_back(request.target_id);
        ZeltDev::LinkReply reply;
        reply.status = 21502;
        reply.message_uid = "uid-" + std::to_string(contents.size());
        return reply;
    }
    std::vector<std::string> contents;
    std::vector<std::string> targets;

private:
    std::shared_ptr<PbEnvironment> env_;
    std::mutex mutex_;
};

class HostOnWork final : public FakeHost {
public:
    ICommandChannel& channel() override { return work_; }
    WorkChannel work_;
};

class WorkChannelTest : public LinkTestBase {
protected:
    WorkChannelTest() : LinkTestBase(1700000000250LL) {}

    void SetUp() override {
        topic_ = std::make_shared<MessageTopic>(host.env);
        server_.register_handler("ppMsgP", topic_);
        ASSERT_TRUE(server_.start());
    }

    // What the dispatch thread does with a PUBACK that has a waiter.
    static void deliver_puback(PubAckEvent& e) {
        ASSERT_TRUE(e.waiter);
        const PubAckBody& ack = e.body;
        if (!ack.message_uid.empty()) e.waiter->setExtra(ack.message_uid, 0);
        char date[32];
        std::snprintf(date, sizeof date, "%u%03u", ack.server_date, static_cast<unsigned>(ack.millis));
        e.waiter->result(ack.status, date, 0, 0, "");
    }

    bool send(int32_t mode, const std::string& content) {
        OutgoingMessage m;
        m.target_id = "peer";
        m.category = 1;
        m.send_mode = mode;
        m.object_name = "ZC:TxtMsg";
        m.content = content;
        m.local_message_id = 5;
        return CCommand::start(std::make_unique<CMessageCommand>(std::move(m), &listener), &host);
    }

    std::shared_ptr<MessageTopic> topic_;
    HostOnWork host;
    RecordingPublishListener listener;
};

TEST_F(WorkChannelTest, AcknowledgedMessageCarriesUidAndServerTime) {
    connect();
    ASSERT_TRUE(send(3, "hello"));
    PubAckEvent ack = await_a<PubAckEvent>();
    deliver_puback(ack);

    ASSERT_EQ(topic_->contents, std::vector<std::string>{"hello"});
    EXPECT_EQ(topic_->targets, std::vector<std::string>{"peer"});
    ASSERT_EQ(listener.results.size(), 1u);
    EXPECT_EQ(listener.results[0].status, 21502);
    EXPECT_EQ(listener.results[0].text, "uid-1");
    EXPECT_EQ(listener.results[0].value, 1700000000250LL);  // the server's date to the millisecond
    ASSERT_EQ(host.store.results.size(), 1u);
    EXPECT_EQ(host.store.results[0].uid, "uid-1");
    EXPECT_EQ(host.store.results[0].send_time, 1700000000250LL);
    EXPECT_EQ(host.delta, 0);
}

TEST_F(WorkChannelTest, StatusMessageAndRefusalAnswerInsideSend) {
    // Without a channel the send is refused at once.
    ASSERT_TRUE(send(3, "nobody"));
    ASSERT_EQ(listener.results.size(), 1u);
    EXPECT_EQ(listener.results[0].status, 30001);

    connect();
    ASSERT_TRUE(send(1, "typing"));  // ppMsgS, qos 0
    ASSERT_EQ(listener.results.size(), 2u);
    EXPECT_EQ(listener.results[1].status, 0);
    EXPECT_EQ(listener.results[1].value, 1700000000250LL);  // local time
}

}  // namespace
}  // namespace ZeltCloud
