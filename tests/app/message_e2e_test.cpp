// Two users through the development server, each in a process of its own:
// this process signs in as alice and sends a text (mentioning bob), an image
// with a thumbnail, a file and a user-defined card with searchable fields;
// the peer program signs in as bob and reports what it received, a search
// and its conversation list.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "devserver/link/link_server.h"
#include "imlib/app/event_loop_thread.h"
#include "imlib/app/file_message_content.h"
#include "imlib/app/image_message_content.h"
#include "imlib/app/list_forms.h"
#include "imlib/app/message_module.h"
#include "imlib/app/storage_module.h"
#include "imlib/app/text_message_content.h"
#include "imlib/core/client.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "tests/app/message_listener_recorder.h"
#include "tests/app/recording_platform.h"
#include "tests/core/client_test_support.h"

// The process environment, passed unchanged to the spawned peer.
extern char** environ;

namespace ZeltIM {
namespace {

using test::MessageEvent;

// Called repeatedly while the peer may still be writing, so the result can be partial; a missing
// file yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Returns the remainder of each line that begins with prefix: "SEARCH {...}" gives "{...}".
// compare with a length also handles lines shorter than the prefix.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

// The elements of a list form, each parsed back into its object.
std::vector<std::string> listElements(const std::string& list) {
    json::Document doc;
    std::vector<std::string> out;
    // Text that is not a JSON object yields an empty list.
    if (!json::parseObject(list, &doc)) return out;
    // The string length is passed along, so a string with embedded NUL bytes is kept whole.
    for (const auto& e : doc["list"].GetArray()) out.emplace_back(e["obj"].GetString(), e["obj"].GetStringLength());
    return out;
}

// Spawns the program named by args[0] with its stdout (descriptor 1) redirected to the file out,
// which is truncated and created with mode 0600.
class Peer {
public:
    Peer(const std::vector<std::string>& args, const std::string& out) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        started_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // If the test ends before wait() was called, the child is killed and reaped, so it does not
    // outlive the test.
    ~Peer() {
        if (started_ && !waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    bool started() const { return started_; }
    // Returns the child's exit status, or -1 if it did not exit normally, for example when killed.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    bool started_ = false;
    bool waited_ = false;
};

struct ConnectWaiter : ZeltCloud::ConnectAckListener {
    // -1 until a connect result arrives; the test waits for the code 0.
    std::atomic<int> code{-1};
    void onConnectResult(int32_t c, const std::string&, int32_t, int32_t, const std::string&) override { code = c; }
    void onStorageReady(int32_t) override {}
};

TEST(MessageEndToEndTest, TwoUsersExchangeEveryContentKind) {
    ZeltCloud::testing_support::TempDir dir;
    ZeltDev::LinkServerOptions options;
    options.messaging = true;
    ZeltDev::LinkServer server(options);
    ASSERT_TRUE(server.start());

    const std::string out = dir.path() + "/bob.out";
    // The peer gets the server port, its data directory, its own user and its peer. The last two
    // arguments match the four contents sent below and a word of the card's title.
    Peer bob({ZELT_CHAT_PEER, std::to_string(server.port()), dir.path() + "/bob", "bob", "alice", "4", "Quarterly"},
             out);
    ASSERT_TRUE(bob.started());
    // alice signs in and sends only after bob has written READY to his output.
    ASSERT_TRUE(test::eventually([&] { return readFile(out).find("READY") != std::string::npos; }));

    // alice, on this process's loop thread.
    static test::RecordingPlatform platform;
    static test::ListenerRecorder recorder;
    static ConnectWaiter waiter;
    auto loop = std::make_shared<EventLoopThread>();
    platform.loop = loop;
    platform.user_path = dir.path() + "/alice-user";
    set_app_debug_level(3);
    // Runs fn on the loop thread and blocks until it finishes, failing if that takes more than 20
    // seconds.
    auto onLoop = [&](const std::function<void()>& fn) {
        std::promise<void> done;
        loop->post(make_runnable([&] {
            fn();
            done.set_value();
        }));
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    };
    ASSERT_NE(ZeltCloud::ZCloudClient::init("appkey", "ZeltIMPCClient", "dev-alice", (dir.path() + "/alice/").c_str()),
              nullptr);
    MessageModule& messages = MessageModule::instance();
    onLoop([&] {
        messages.init("appkey");
        messages.setCurrentUser("alice");
        // The card type names "title" and "body" as its searchable fields; the search reported by
        // bob relies on them.
        messages.registerMessageType("App:Card", 3, {"title", "body"});
        messages.messageListeners().add(&recorder);
    });
    const ZeltCloud::ServerEntry entry{"127.0.0.1", server.port()};
    ZeltCloud::ZCloudClient::connect("alice", &entry, 1, "alice", &waiter, "sdk", ZeltCloud::ConnectOptions{});
    // Both the connect result and the session state must show connected before anything is sent.
    ASSERT_TRUE(test::eventually([] { return waiter.code.load() == 0; }));
    ASSERT_TRUE(test::eventually(
        [] { return ZeltCloud::CWork::current_session_state() == ZeltCloud::kSessionConnected; }));

    std::vector<std::unique_ptr<MessageContent>> sent;
    auto text = std::make_unique<TextMessageContent>();
    // Quotes and non-ASCII UTF-8 bytes test escaping through the whole path.
    text->content = "hello \"bob\" \xe4\xbd\xa0\xe5\xa5\xbd";
    text->mention.type = 2;
    text->mention.userIdList = {"bob"};
    sent.push_back(std::move(text));
    auto image = std::make_unique<ImageMessageContent>();
    image->remoteUrl = "http://files.local/cat.png";
    image->data = {0x89, 'P', 'N', 'G', 0, 1, 2, 0xff};
    sent.push_back(std::move(image));
    auto file = std::make_unique<FileMessageContent>();
    file->remoteUrl = "http://files.local/report.pdf";
    file->name = "report.pdf";
    file->type = "pdf";
    file->size = 123456;
    sent.push_back(std::move(file));
    sent.push_back(messages.getMessageContentByObjNameForUnity(
        "App:Card", R"({"title":"Quarterly numbers","body":"up 5%","meta":{"body":"draft"}})"));

    std::vector<std::string> wire;
    onLoop([&] {
        for (const auto& c : sent) {
            // Each entry is "objectName encoded", the same shape as bob's RECEIVED lines compared
            // below.
            wire.push_back(c->objectName() + " " + c->encode());
            // A clone is sent so that sent keeps the originals; the text's mention list goes along
            // as the mentioned user ids.
            messages.sendMessage(1, "bob", c->clone(), "", "", c->mention.userIdList);
        }
    });
    // Waits until one send success has been recorded for each of the four contents.
    const auto acks = recorder.wait(MessageEvent::sent, sent.size());
    ASSERT_EQ(acks.size(), sent.size());

    // bob must exit with status 0; his output is printed when he does not.
    ASSERT_EQ(bob.wait(), 0) << readFile(out);
    const std::string report = readFile(out);
    // bob received every content as it was sent.
    EXPECT_EQ(linesStartingWith(report, "RECEIVED "), wire);
    // The card is found by one of its searchable fields.
    const auto found = listElements(linesStartingWith(report, "SEARCH ").at(0));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find(R"("objectName":"App:Card")"), std::string::npos);

    // bob's conversation with alice: the card last, four unread, a mention.
    const auto bob_conversations = listElements(linesStartingWith(report, "CONVERSATIONS ").at(0));
    ASSERT_EQ(bob_conversations.size(), 1u);
    Conversation seen_by_bob;
    seen_by_bob.unserialize(bob_conversations[0]);
    EXPECT_EQ(seen_by_bob.targetId, "alice");
    json::Document doc;
    ASSERT_TRUE(json::parseObject(bob_conversations[0], &doc));
    // unreadCount and the mention flag are read from the raw JSON because
    // Conversation::unserialize reads only targetId and conversationType.
    EXPECT_EQ(doc["unreadCount"].GetInt(), 4);
    EXPECT_EQ(doc["m_hasUnreadMention"].GetInt(), 1);
    EXPECT_NE(std::string(doc["lastestMsg"].GetString()).find(R"("objectName":"App:Card")"), std::string::npos);

    // alice's conversation with bob: the card last, nothing unread.
    std::vector<Conversation> mine;
    // Asks for conversations of type 1, the type every message above was sent with.
    onLoop([&] { mine = StorageModule::instance().getConversationList({1}); });
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].targetId, "bob");
    EXPECT_EQ(mine[0].unreadCount, 0);
    EXPECT_FALSE(mine[0].hasUnreadMention);
    ASSERT_TRUE(mine[0].latestMessage.content);
    EXPECT_EQ(mine[0].latestMessage.content->objectName(), "App:Card");
    EXPECT_EQ(mine[0].latestMessage.status, 30);

    // Channels are ended and the loop drained before the server stops.
    ZeltCloud::testing_support::end_channels();
    loop->wait_idle();
    server.stop();
}

}  // namespace
}  // namespace ZeltIM
