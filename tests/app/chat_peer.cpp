// The second user of the two-process message test: signs in as the given
// user, waits for a number of messages, then prints what it received, a
// search and its conversation list, one item per line:
//   READY
//   RECEIVED <object name> <wire form>
//   SEARCH <message list JSON>
//   CONVERSATIONS <conversation list JSON>
// Usage: app_chat_peer <port> <data folder> <user> <peer user> <count> <keyword>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "imlib/app/event_loop_thread.h"
#include "imlib/app/list_forms.h"
#include "imlib/app/message_module.h"
#include "imlib/app/storage_module.h"
#include "imlib/core/client.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "tests/app/message_listener_recorder.h"
#include "tests/app/recording_platform.h"

namespace {

struct ConnectWaiter : ZeltCloud::ConnectAckListener {
    std::atomic<int> code{-1};
    void onConnectResult(int32_t c, const std::string&, int32_t, int32_t, const std::string&) override { code = c; }
    void onStorageReady(int32_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace ZeltIM;
    if (argc != 7) return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string dir = argv[2];
    const std::string user = argv[3];
    const std::string peer = argv[4];
    const size_t count = static_cast<size_t>(std::atoi(argv[5]));
    const std::string keyword = argv[6];

    // Live for the process: the client core keeps pointers to them.
    static test::RecordingPlatform platform;
    static test::ListenerRecorder recorder;
    static ConnectWaiter waiter;
    platform.loop = std::make_shared<EventLoopThread>();
    platform.user_path = dir + "/user";
    set_app_debug_level(3);

    if (!ZeltCloud::ZCloudClient::init("appkey", "ZeltIMPCClient", ("dev-" + user).c_str(), (dir + "/").c_str()))
        return 3;
    MessageModule& messages = MessageModule::instance();
    messages.init("appkey");
    messages.setCurrentUser(user);
    messages.registerMessageType("App:Card", 3, {"title", "body"});
    messages.messageListeners().add(&recorder);

    const ZeltCloud::ServerEntry server{"127.0.0.1", port};
    ZeltCloud::ZCloudClient::connect(user.c_str(), &server, 1, user.c_str(), &waiter, "sdk",
                                     ZeltCloud::ConnectOptions{});
    if (!test::eventually([] { return waiter.code.load() >= 0; }) || waiter.code.load() != 0) return 4;
    if (!test::eventually(
            [] { return ZeltCloud::CWork::current_session_state() == ZeltCloud::kSessionConnected; }))
        return 5;
    std::printf("READY\n");
    std::fflush(stdout);

    const auto received = recorder.wait(test::MessageEvent::received, count);
    for (const auto& e : received) {
        const MessageContent* c = e.message.content.get();
        std::printf("RECEIVED %s %s\n", c ? c->objectName().c_str() : "-", c ? c->encode().c_str() : "-");
    }
    // Runs on the loop thread, like every façade call.
    std::string search, conversations;
    std::atomic<bool> done{false};
    platform.loop->post(make_runnable([&] {
        search = serializeMessageList(StorageModule::instance().searchMessageByContent(1, peer, keyword, 0, 10));
        conversations = serializeConversationList(StorageModule::instance().getConversationList({1}));
        done = true;
    }));
    if (!test::eventually([&] { return done.load(); })) return 6;
    std::printf("SEARCH %s\nCONVERSATIONS %s\n", search.c_str(), conversations.c_str());
    std::fflush(stdout);
    ZeltCloud::ZCloudClient::disconnect(2);
    std::_Exit(received.size() == count ? 0 : 1);
}
