// The message module: its type registry, receiving and dispatching on the
// loop thread, log and status events, sending (saved first, send mode,
// outcomes), its refusals of texts that would be cut, and chatrooms (the join
// count, joins again after a reconnect).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "devserver/link/link_server.h"
#include "imlib/app/builtin_factories.h"
#include "imlib/app/command_message_content.h"
#include "imlib/app/event_loop_thread.h"
#include "imlib/app/file_message_content.h"
#include "imlib/app/image_message_content.h"
#include "imlib/app/message_module.h"
#include "imlib/app/message_type_registry.h"
#include "imlib/app/text_message_content.h"
#include "imlib/app/user_define_message_content.h"
#include "imlib/base/log.h"
#include "imlib/core/client.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/storage/im_database.h"
#include "tests/app/message_listener_recorder.h"
#include "tests/app/recording_platform.h"
#include "tests/core/client_test_support.h"

namespace ZeltIM {
namespace {

using test::MessageEvent;
using ZeltCloud::ImDatabase;
using ZeltCloud::MessageRecord;
using ZeltCloud::ZCloudClient;
using ZeltCloud::testing_support::TempDir;

// Every test reaches the module through this one instance, and SetUp initialises it again for each
// test with the same app key and current user.
MessageModule& module() { return MessageModule::instance(); }

// Wraps s in a text content; sendMessage takes the returned pointer by move, so each call builds a
// fresh one.
std::unique_ptr<MessageContent> text(const std::string& s) {
    auto c = std::make_unique<TextMessageContent>();
    c->content = s;
    return c;
}

// Counts every row of ZCT_MESSAGE in the database singleton, which lives under the fixture's
// temporary folder; the send tests use it to show what a send did or did not save.
int32_t storedRows() { return ImDatabase::instance().read_integer("SELECT COUNT(*) FROM ZCT_MESSAGE"); }

// Each test gets a fresh temporary folder, its own event loop thread, a recording platform and a
// recorder that hears message, user status and log events.
class MessageModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the client and module start, so every listener call posted through the
        // platform goes to loop_'s thread instead of running inline; onLoop relies on this.
        platform_.loop = loop_;
        // The client core keeps its database under dir_, so rows from one test never reach the
        // next. A null result stops the test before the module is used.
        ASSERT_NE(ZCloudClient::init("appkey", "app", "dev", dir_.path().c_str()), nullptr);
        module().init("appkey");
        module().setCurrentUser("alice");
        // One recorder serves all three listener lists, and its wait() picks events by kind, so a
        // test can wait for received, sent, status or log events separately.
        module().messageListeners().add(&recorder_);
        module().userStatusListeners().add(&recorder_);
        module().logListeners().add(&recorder_);
    }
    void TearDown() override {
        ZeltCloud::set_log_config(0, nullptr);
        // The loop is drained before the members are destroyed (recorder_ first, then platform_,
        // loop_, dir_), so a still-queued listener call cannot run against a destroyed recorder.
        loop_->wait_idle();
    }
    // True when the recorder saw the event on the thread loop_ reports, that is, when delivery
    // went through the platform's post.
    bool onLoop(const MessageEvent& e) const { return e.thread == loop_->thread_id(); }

    TempDir dir_;
    // Held by shared_ptr because the platform's loop field holds a shared_ptr<MainLoop> to the
    // same object.
    std::shared_ptr<EventLoopThread> loop_ = std::make_shared<EventLoopThread>();
    test::RecordingPlatform platform_;
    test::ListenerRecorder recorder_;
};

// The table must follow builtinContentFactories() order, since each row is compared with the
// factory at the same index and is also looked up by name in the registry and in the client core.
TEST_F(MessageModuleTest, InitRegistersTheNineBuiltinTypes) {
    const struct {
        const char* name;
        int32_t flags;
    } types[] = {{"ZC:TxtMsg", 3},  {"ZC:ImgMsg", 3},  {"ZC:VcMsg", 3},    {"ZC:CmdMsg", 0},    {"ZC:InfoNtf", 1},
                 {"ZC:FileMsg", 3}, {"ZC:VidMsg", 3}, {"ZC:CustomMsg", 3}, {"ZC:StatusMsg", 3}};
    // Checking the count first keeps the indexed loop from reading past either list.
    ASSERT_EQ(builtinContentFactories().size(), std::size(types));
    for (size_t i = 0; i < std::size(types); ++i) {
        SCOPED_TRACE(types[i].name);
        EXPECT_EQ(builtinContentFactories()[i]->objectName(), types[i].name);
        const MessageContentFactory* f = MessageTypeRegistry::instance().find(types[i].name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->flags(), types[i].flags);
        // Even when built from empty input, a content reports the type's own object name.
        EXPECT_EQ(f->create({})->objectName(), types[i].name);
        // Starts at -1 so that a lookup which succeeds without writing a value shows up as a
        // mismatch.
        int32_t core_flags = -1;
        EXPECT_TRUE(ZCloudClient::instance().message_type_flags(types[i].name, &core_flags));
        EXPECT_EQ(core_flags, types[i].flags);
    }
}

TEST_F(MessageModuleTest, RegisterMessageType) {
    // The lookup's result is ignored, so a name the client core does not know yields -1.
    auto core_flags = [](const char* name) {
        int32_t f = -1;
        ZCloudClient::instance().message_type_flags(name, &f);
        return f;
    };
    // A built-in name keeps its class but the client core hears the new flags.
    module().registerMessageType("ZC:TxtMsg", 1, {});
    EXPECT_EQ(MessageTypeRegistry::instance().find("ZC:TxtMsg"), &TextMessageContentFactory::instance());
    EXPECT_EQ(core_flags("ZC:TxtMsg"), 1);
    // A status type (bit 4) is registered with 0 in the client core.
    module().registerMessageType("App:Typing", 19, {"who"});
    // 19 is 16 + 3, so bit 4 is set; the module's factory still reports all of 19 while the core
    // holds 0.
    const MessageContentFactory* typing = MessageTypeRegistry::instance().find("App:Typing");
    ASSERT_NE(typing, nullptr);
    EXPECT_EQ(typing->flags(), 19);
    EXPECT_EQ(core_flags("App:Typing"), 0);
    // Registering it again keeps the first factory.
    module().registerMessageType("App:Typing", 3, {});
    EXPECT_EQ(MessageTypeRegistry::instance().find("App:Typing"), typing);
    // Only the core takes the new value 3; the module's factory object is the same one as before.
    EXPECT_EQ(core_flags("App:Typing"), 3);
    // Its contents search the named fields.
    EXPECT_EQ(module().searchText("App:Typing", R"({"who":"bob","x":{"who":"ann"}})"), "bob\nann");
    // The built-in file type yields its name but not its URL.
    EXPECT_EQ(module().searchText("ZC:FileMsg", R"({"fileUrl":"u","name":"a.pdf"})"), "a.pdf");
    // A type the registry does not know gives an empty string even when the JSON holds a matching
    // key.
    EXPECT_EQ(module().searchText("App:Unknown", R"({"who":"bob"})"), "");
}

TEST_F(MessageModuleTest, CommandNamesAreNeverCut) {
    // Names are indexed in list order, so the second name gets index 1.
    EXPECT_EQ(module().registerCmdMessage({"App:Cmd1", "App:Cmd2"}), 0);
    int32_t index = -1;
    EXPECT_TRUE(ZCloudClient::instance().command_type_index("App:Cmd2", &index));
    EXPECT_EQ(index, 1);
    const std::string long_name = "App:" + std::string(318, 'x');  // 322 bytes
    // The list is refused as a whole: App:Cmd3 is short but still gets no index, because the other
    // name is 322 bytes.
    EXPECT_EQ(module().registerCmdMessage({"App:Cmd3", long_name}), ZeltCloud::kResultParameterInvalid);
    EXPECT_FALSE(ZCloudClient::instance().command_type_index("App:Cmd3", &index));
    // A single name of 321 bytes is accepted, so the cut-off lies between 321 and 322 bytes.
    EXPECT_EQ(module().registerCmdMessage({std::string(321, 'y')}), 0);
}

TEST_F(MessageModuleTest, ReceivedRecordsReachTheListenersOnTheLoopThread) {
    // Record a is a received text message; b and c are copies of it that change only the fields
    // set below.
    MessageRecord a;
    a.target_id = "bob";
    a.sender_id = "bob";
    a.category = 1;
    a.object_name = "ZC:TxtMsg";
    a.content = R"({"content":"one"})";
    a.direction = ZeltCloud::kDirectionReceived;
    a.read_status = 1;
    a.message_id = 11;
    a.send_time = 1000;
    a.message_uid = "U1";
    a.offline = 1;
    MessageRecord b = a;
    // A type the registry does not know, with content that is not valid JSON.
    b.object_name = "App:Unregistered";
    b.content = "{raw";
    b.offline = 0;
    MessageRecord c = a;
    // A copy stored as sent, so its status comes from send_status rather than read_status.
    c.direction = ZeltCloud::kDirectionSent;
    c.sender_id = "alice";
    c.send_status = 30;
    std::vector<MessageRecord*> batch = {&a, &b, &c};
    // Records go out in batch order, and the 1 passed here comes back on every event as flag2.
    module().onReceivedBatch(batch, 1, 0);

    // wait returns every received event recorded so far, once at least the given number have
    // arrived.
    const auto events = recorder_.wait(MessageEvent::received, 3);
    ASSERT_EQ(events.size(), 3u);
    // With three records, the count still to come runs 2, 1, 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].value, 2 - i);  // messages left
        EXPECT_EQ(events[i].flag2, 1);      // the batch's flag
        EXPECT_TRUE(onLoop(events[i]));
    }
    EXPECT_EQ(events[0].flag1, 1);  // the record's offline byte
    EXPECT_EQ(events[1].flag1, 0);
    const Message& first = events[0].message;
    EXPECT_EQ(first.direction, kMessageReceived);
    EXPECT_EQ(first.status, 1);  // read status of a received record
    EXPECT_EQ(first.messageId, 11);
    EXPECT_EQ(first.sentTime, 1000);
    EXPECT_EQ(first.messageUid, "U1");
    ASSERT_TRUE(first.content);
    EXPECT_EQ(static_cast<TextMessageContent&>(*first.content).content, "one");
    // The unregistered type still arrives with content: it keeps its name, and encode gives back
    // the raw text untouched.
    ASSERT_TRUE(events[1].message.content);
    EXPECT_EQ(events[1].message.content->objectName(), "App:Unregistered");
    EXPECT_EQ(events[1].message.content->encode(), "{raw");
    EXPECT_EQ(events[2].message.direction, kMessageSent);
    EXPECT_EQ(events[2].message.status, 30);  // send status of a sent record

    // A single record through onReceived: the fourth received event carries value 7, flag1 1 and
    // flag2 0.
    module().onReceived(a, 7, 1, 0, 0);
    // The count is cumulative, so the new event is the fourth one, at index 3.
    const auto all = recorder_.wait(MessageEvent::received, 4);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].value, 7);
    EXPECT_EQ(all[3].flag1, 1);
    EXPECT_EQ(all[3].flag2, 0);
}

TEST_F(MessageModuleTest, StatusAndLogEvents) {
    // The first argument arrives as text1 and the second as text2, delivered on the loop thread.
    module().onStatus("Bob", "bob");
    const auto status = recorder_.wait(MessageEvent::user_status, 1);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].text1, "Bob");
    EXPECT_EQ(status[0].text2, "bob");
    EXPECT_TRUE(onLoop(status[0]));

    // With this module as the client core's log listener, core lines reach
    // the log file under "protocol" and the log listeners with their flag.
    module().setDebugLevel(0);
    // Level 0 sets the module's level to 0 and the core's to 2; level 2, further down, sets the
    // core's to 1.
    EXPECT_EQ(app_debug_level(), 0);
    EXPECT_EQ(ZeltCloud::log_level(), 2);
    // Lines from zc_log1 reach the listeners with value 1, and lines from zc_log2 with value 0.
    ZeltCloud::zc_log1("P-test-C;;;one;;;x");
    ZeltCloud::zc_log2("P-test-C;;;two;;;y");
    const auto lines = recorder_.wait(MessageEvent::log_line, 2);
    // Only the last two lines are checked, so log lines recorded earlier in this test do not
    // matter.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text1, "P-test-C;;;one;;;x");
    EXPECT_EQ(lines[lines.size() - 2].value, 1);
    EXPECT_EQ(lines.back().text1, "P-test-C;;;two;;;y");
    EXPECT_EQ(lines.back().value, 0);
    // In the log file the core line is tagged "protocol", and setDebugLevel writes its own line
    // under "ZCIMLog".
    EXPECT_TRUE(platform_.logged("protocol:P-test-C;;;one;;;x"));
    EXPECT_TRUE(platform_.logged("ZCIMLog:debug level is 0"));
    module().setDebugLevel(2);
    EXPECT_EQ(ZeltCloud::log_level(), 1);
}

TEST_F(MessageModuleTest, SendRefusesTextsThatWouldBeCutAndOversizedThumbnails) {
    // Confirms that the core already knows alice as the user before any send.
    ASSERT_TRUE(ZCloudClient::instance().check_user("alice"));
    const std::string long_id(322, 'u');
    // One 322-byte id in the last list is enough to refuse the whole send.
    const Message m = module().sendMessage(1, "bob", text("hi"), "", "", {"ann", long_id});
    // Refused before saving: there is no message id, while the returned message still shows status
    // 10.
    EXPECT_EQ(m.messageId, 0);
    EXPECT_EQ(m.status, 10);
    auto errors = recorder_.wait(MessageEvent::send_error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value, ZeltCloud::kResultParameterInvalid);
    // The error event carries status 20 and the same send sequence, which ties it to the returned
    // message.
    EXPECT_EQ(errors[0].message.status, 20);
    EXPECT_EQ(errors[0].message.sendSequence, m.sendSequence);

    // A thumbnail file above the limit is refused before it is read.
    const std::string big = dir_.path() + "/big.png";
    {
        std::ofstream f(big, std::ios::binary);
        // Seeking to kMaxThumbnailBytes and writing one byte gives a file one byte over the limit,
        // 1048577 against 1048576 in the logged text. The block closes the stream so that size is
        // on disk before the send.
        f.seekp(MessageModule::kMaxThumbnailBytes);
        f.put('x');
    }
    auto image = std::make_unique<ImageMessageContent>();
    image->localPath = big;
    const Message refused = module().sendMessage(1, "bob", std::move(image), "", "", {});
    errors = recorder_.wait(MessageEvent::send_error, 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].value, ZeltCloud::kResultParameterInvalid);
    // The refusal is logged with the path, the file's size and the limit.
    EXPECT_TRUE(platform_.logged("MessageModule:thumbnail file too large: " + big + " (1048577 bytes, at most 1048576)"));
    // Nothing was saved for either refused send.
    EXPECT_EQ(storedRows(), 0);
    // A refused send still takes a new send sequence.
    EXPECT_GT(refused.sendSequence, m.sendSequence);

    // A file's own bytes are never read: it is sent whatever its size.
    auto file = std::make_unique<FileMessageContent>();
    file->localPath = big;
    file->name = "big.png";
    const Message sent_file = module().sendMessage(1, "bob", std::move(file), "", "", {});
    ASSERT_TRUE(sent_file.content);
    // The file's bytes are not loaded into data, and the message is still saved with an id.
    EXPECT_TRUE(static_cast<FileMessageContent&>(*sent_file.content).data.empty());
    EXPECT_GT(sent_file.messageId, 0);
}

// ---- against the development server ------------------------------------------

// Accepts chat messages, keeps the topics they came on, and answers the
// status the test chose.
class TopicRecorder : public ZeltDev::TopicHandler {
public:
    // Server threads call handle while the test reads topics(), so both work under the mutex. The
    // reply carries the status last set by answer(). For 0 and 21502 the uid is "UID-" plus the
    // number of requests so far, so the first request gets "UID-1".
    ZeltDev::LinkReply handle(const ZeltDev::LinkRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex_);
        topics_.push_back(request.topic);
        ZeltDev::LinkReply reply;
        reply.status = status_;
        reply.message_uid = status_ == 0 || status_ == 21502 ? "UID-" + std::to_string(topics_.size()) : "";
        return reply;
    }
    // Applies to the requests that follow; replies already sent are unchanged.
    void answer(uint16_t status) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }
    // Returns a copy, so the caller reads it without holding the lock.
    std::vector<std::string> topics() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return topics_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> topics_;
    uint16_t status_ = 0;
};

// The connect outcome, read by the test while the client's thread writes it.
struct ConnectWaiter : ZeltCloud::ConnectAckListener {
    // Stays -1 until the client reports; the fixtures wait for a value of 0 or more, then require
    // 0.
    std::atomic<int> code{-1};
    void onConnectResult(int32_t c, const std::string&, int32_t, int32_t, const std::string&) override { code = c; }
    void onStorageReady(int32_t) override {}
};

class MessageModuleServerTest : public MessageModuleTest {
protected:
    void SetUp() override {
        MessageModuleTest::SetUp();
        ASSERT_TRUE(server_.start());
        // Both send topics go to one recorder, so the order of its topics shows the send mode of
        // each message.
        for (const char* topic : {"ppMsgP", "ppMsgS"}) server_.register_handler(topic, topics_);
        entry_ = ZeltCloud::ServerEntry{"127.0.0.1", server_.port()};
        ZCloudClient::connect("alice", &entry_, 1, "alice", &connect_, "sdk", ZeltCloud::ConnectOptions{});
        // The connect result comes through connect_ from the client's thread, and the session must
        // then reach the connected state before any test sends.
        ASSERT_TRUE(test::eventually([&] { return connect_.code.load() >= 0; }));
        ASSERT_EQ(connect_.code.load(), 0);
        ASSERT_TRUE(test::eventually(
            [] { return ZeltCloud::CWork::current_session_state() == ZeltCloud::kSessionConnected; }));
    }
    void TearDown() override {
        // The client's channels end before the server stops, and the base teardown then drains the
        // loop.
        ZeltCloud::testing_support::end_channels();
        server_.stop();
        MessageModuleTest::TearDown();
    }

    ZeltDev::LinkServer server_;
    std::shared_ptr<TopicRecorder> topics_ = std::make_shared<TopicRecorder>();
    ZeltCloud::ServerEntry entry_;
    ConnectWaiter connect_;
};

TEST_F(MessageModuleServerTest, StoredTypesAreSavedFirstAndStatusTypesSentInMode1) {
    module().registerMessageType("App:Typing", 19, {});
    // Builds content of the registered type directly from its JSON.
    auto typing = module().getMessageContentByObjNameForUnity("App:Typing", R"({"who":"alice"})");
    const Message m = module().sendMessage(1, "bob", std::move(typing), "", "", {});
    EXPECT_GT(m.messageId, 0);  // bit 0: saved before sending
    EXPECT_EQ(m.status, 10);
    EXPECT_EQ(m.direction, kMessageSent);
    EXPECT_EQ(m.senderUserId, "alice");
    MessageRecord stored;
    ASSERT_TRUE(ImDatabase::instance().messages().get_message(m.messageId, &stored));
    EXPECT_EQ(stored.content, R"({"who":"alice"})");
    // Sending happens after sendMessage returns, so the topic is polled until it appears.
    EXPECT_TRUE(test::eventually([&] { return !topics_->topics().empty(); }));
    EXPECT_EQ(topics_->topics().front(), "ppMsgS");  // send mode 1

    // A command is not saved and goes in mode 3.
    auto command = std::make_unique<CommandMessageContent>();
    command->name = "ping";
    const Message c = module().sendMessage(1, "bob", std::move(command), "", "", {});
    // Not saved: there is no id, and the row count stays at the single typing message.
    EXPECT_EQ(c.messageId, 0);
    EXPECT_EQ(storedRows(), 1);
    EXPECT_TRUE(test::eventually([&] { return topics_->topics().size() == 2; }));
    EXPECT_EQ(topics_->topics().back(), "ppMsgP");
    // The sequence rises by one per send, whether or not the message is saved.
    EXPECT_EQ(c.sendSequence, m.sendSequence + 1);
}

TEST_F(MessageModuleServerTest, SendOutcomes) {
    const Message ok = module().sendMessage(1, "bob", text("one"), "", "", {});
    // Outcomes arrive as sent events on the loop thread, with the server's status as value.
    auto sent = recorder_.wait(MessageEvent::sent, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0);
    EXPECT_EQ(sent[0].message.status, 30);
    // The uid comes from TopicRecorder; this is the first request, so it is "UID-1".
    EXPECT_EQ(sent[0].message.messageUid, "UID-1");
    EXPECT_GT(sent[0].message.sentTime, 0);
    EXPECT_EQ(sent[0].message.sendSequence, ok.sendSequence);
    EXPECT_TRUE(onLoop(sent[0]));
    EXPECT_EQ(ok.status, 10);  // the returned message is never updated

    // The server's "already sent" answer counts as sent.
    topics_->answer(21502);
    module().sendMessage(1, "bob", text("two"), "", "", {});
    sent = recorder_.wait(MessageEvent::sent, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].value, 21502);
    EXPECT_EQ(sent[1].message.status, 30);

    // Any other status is an error. It arrives as a send_error event with that status as value and
    // message status 20. The send_error list is kept apart from the sent list, so this event is at
    // index 0.
    topics_->answer(5);
    module().sendMessage(1, "bob", text("three"), "", "", {});
    const auto errors = recorder_.wait(MessageEvent::send_error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value, 5);
    EXPECT_EQ(errors[0].message.status, 20);
}

// ---- chatrooms against the development server ----------------------------------

// Keeps the count of every chatroom pull ("chrmPull") per chatroom and lets
// the hub answer it.
class ChatroomPullRecorder : public ZeltDev::TopicHandler {
public:
    // Registering the message schemas lets new_reader parse a "ChrmPullMsg" payload.
    explicit ChatroomPullRecorder(ZeltDev::MessageHub* hub) : hub_(hub) { env_.register_csmsg(); }
    // Each pull's count is kept under the room id taken from target_id, or -999 when the payload
    // cannot be read. The request then goes on to the hub, so the client gets a real answer.
    ZeltDev::LinkReply handle(const ZeltDev::LinkRequest& request) override {
        auto in = env_.new_reader("ChrmPullMsg", reinterpret_cast<const uint8_t*>(request.payload.data()),
                                  request.payload.size());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            counts_[request.target_id].push_back(in ? in->get_int("count") : -999);
        }
        return hub_->handle(request);
    }
    // An empty list means the room has never pulled.
    std::vector<int64_t> counts(const std::string& room) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = counts_.find(room);
        return it == counts_.end() ? std::vector<int64_t>{} : it->second;
    }

private:
    ZeltDev::MessageHub* hub_;
    ZeltCloud::PbEnvironment env_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<int64_t>> counts_;
};

// Server options with messaging turned on. The chatroom fixture builds its server from them, and
// its pull recorder forwards to server_.messages().
ZeltDev::LinkServerOptions messagingServer() {
    ZeltDev::LinkServerOptions options;
    options.messaging = true;
    return options;
}

class MessageModuleChatroomTest : public MessageModuleTest {
protected:
    void SetUp() override {
        MessageModuleTest::SetUp();
        ASSERT_TRUE(server_.start());
        // The recorder must exist before its handler is registered, and it takes the server's hub
        // so pulls still get answered.
        pulls_ = std::make_shared<ChatroomPullRecorder>(server_.messages());
        server_.register_handler("chrmPull", pulls_);
        entry_ = ZeltCloud::ServerEntry{"127.0.0.1", server_.port()};
        connect();
    }
    void TearDown() override {
        ZeltCloud::testing_support::end_channels();
        server_.stop();
        MessageModuleTest::TearDown();
    }
    void connect() {
        // Reset first, so a second connect waits for its own result instead of the 0 left by the
        // first.
        connect_.code = -1;
        ZCloudClient::connect("alice", &entry_, 1, "alice", &connect_, "sdk", ZeltCloud::ConnectOptions{});
        ASSERT_TRUE(test::eventually([&] { return connect_.code.load() >= 0; }));
        ASSERT_EQ(connect_.code.load(), 0);
        ASSERT_TRUE(test::eventually(
            [] { return ZeltCloud::CWork::current_session_state() == ZeltCloud::kSessionConnected; }));
    }
    // The first pull of each room, once every room in `rooms` has pulled.
    std::vector<int64_t> firstPulls(const std::vector<std::string>& rooms) {
        std::vector<int64_t> out;
        // EXPECT rather than ASSERT: after a failed wait, rooms that never pulled show as -999
        // instead of ending the test.
        EXPECT_TRUE(test::eventually([&] {
            for (const std::string& r : rooms) {
                if (pulls_->counts(r).empty()) return false;
            }
            return true;
        }));
        for (const std::string& r : rooms) out.push_back(pulls_->counts(r).empty() ? -999 : pulls_->counts(r)[0]);
        return out;
    }

    ZeltDev::LinkServer server_{messagingServer()};
    std::shared_ptr<ChatroomPullRecorder> pulls_;
    ZeltCloud::ServerEntry entry_;
    ConnectWaiter connect_;
};

TEST_F(MessageModuleChatroomTest, JoinCountIsClampedToWhatAPullTakes) {
    // A negative count asks for no messages at all: such a room never pulls
    // when it is first joined. The rooms that pull are joined after them, so
    // by the time the last of those has pulled, any pull of the first would
    // have arrived before it.
    module().joinChatRoom("minus-5", -5, nullptr);
    module().joinChatRoom("minus-1", -1, nullptr);
    struct Case {
        std::string room;
        int32_t count;
        int64_t pulled;
    };
    // Counts above 50 are cut to 50, counts of 50 and below go through unchanged, and 0 still
    // pulls with 0.
    const std::vector<Case> cases = {{"at-100", 100, 50}, {"at-51", 51, 50}, {"at-50", 50, 50},
                                     {"at-10", 10, 10},   {"at-0", 0, 0}};
    std::vector<std::string> rooms;
    for (const Case& c : cases) {
        module().joinChatRoom(c.room, c.count, nullptr);
        rooms.push_back(c.room);
    }
    const std::vector<int64_t> pulled = firstPulls(rooms);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(pulled[i], cases[i].pulled) << cases[i].room;
    EXPECT_TRUE(pulls_->counts("minus-5").empty());
    EXPECT_TRUE(pulls_->counts("minus-1").empty());
    // Rooms with a negative count are joined even though they never pulled: 5 + 2 = 7.
    EXPECT_EQ(module().joinedChatRooms().size(), cases.size() + 2);
}

TEST_F(MessageModuleChatroomTest, JoinedChatroomsAreJoinedAgainWithCountZeroAfterAReconnect) {
    // "stays" and "left" pull at join with 10 and 20; "quiet", joined with -5, does not pull yet.
    module().joinChatRoom("stays", 10, nullptr);
    module().joinChatRoom("quiet", -5, nullptr);
    module().joinChatRoom("left", 20, nullptr);
    EXPECT_EQ(firstPulls({"stays", "left"}), (std::vector<int64_t>{10, 20}));
    // quitChatRoom removes "left" from the joined set, so the reconnect does not join it again.
    module().quitChatRoom("left", nullptr);

    // The server drops the session. Waiting for the state to leave connected makes connect() wait
    // for the new session, not the old one.
    server_.disconnect_user("alice", 0, "");
    ASSERT_TRUE(test::eventually(
        [] { return ZeltCloud::CWork::current_session_state() != ZeltCloud::kSessionConnected; }));
    connect();
    // What the connectivity module does on every connect.
    module().onConnected();
    ASSERT_TRUE(test::eventually(
        [&] { return pulls_->counts("stays").size() == 2 && !pulls_->counts("quiet").empty(); }));
    EXPECT_EQ(pulls_->counts("stays"), (std::vector<int64_t>{10, 0}));
    EXPECT_EQ(pulls_->counts("quiet"), (std::vector<int64_t>{0}));
    EXPECT_EQ(pulls_->counts("left"), (std::vector<int64_t>{20}));  // quit: not joined again
    EXPECT_EQ(module().joinedChatRooms(), (std::set<std::string>{"quiet", "stays"}));
}

}  // namespace
}  // namespace ZeltIM
