// A chatroom of three users through the development server, each user a
// process of its own: this process is alice, bob and carol are the chat
// example program. Each sends 60 messages; every member must store all 180
// once, and alice's pulls never overlap.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "devserver/link/link_server.h"
#include "imlib/core/client.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/storage/im_database.h"
#include "tests/core/client_test_support.h"
#include "tests/support/waitable_recorder.h"

extern char** environ;

namespace ZeltCloud {
namespace {

using std::chrono::milliseconds;
using testing_support::TempDir;

// A chatroom pull answers only the newest page (the server's batch, 200)
// after its start time: a member that falls further behind loses the older
// messages by design. The whole room's traffic stays within one page, so
// every member must store every message however late its pulls run.
constexpr int kPerUser = 60;
static_assert(3 * kPerUser <= 200, "the room's traffic must fit one pull");
const char* const kRoom = "lobby";

class Alice : public ConnectAckListener,
              public MessageListener,
              public PublishAckListener,
              public ZeltTest::WaitableRecorder {
public:
    Alice() : WaitableRecorder(std::chrono::seconds(60)) {}
    void onConnectResult(int32_t code, const std::string&, int32_t, int32_t, const std::string&) override {
        record([&] { connect_code = code; });
    }
    void onStorageReady(int32_t) override {}
    void onReceivedBatch(const std::vector<MessageRecord*>&, int32_t, int32_t) override {}
    void onReceived(const MessageRecord& r, int32_t, int32_t, int32_t, int32_t) override {
        if (r.category != kCategoryChatroom || r.direction != kDirectionReceived) return;
        record([&] {
            if (!uids.insert(r.message_uid).second) ++duplicates;
        });
    }
    void result(int32_t status, const std::string&, int64_t) override {
        record([&] {
            ++acks;
            if (status != 0) ++failed;
        });
    }
    int connect_code = -1;
    std::set<std::string> uids;
    int duplicates = 0;
    int acks = 0;
    int failed = 0;
};

// Follows the chatroom pull lines of the log: a pull's request line
// ("time:..,count:..") and its answer line ("time:..,size:..").
class PullWatch : public LogInfoListener {
public:
    PullWatch() { set_log_config(2, this); }
    ~PullWatch() override { set_log_config(0, nullptr); }
    void onLog(std::string line, int32_t) override {
        if (line.compare(0, 28, "P-reason-C;;;chrm_msg;;;time") != 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (line.find(",count:") != std::string::npos) {
            ++pulls_;
            most_ = std::max(most_, ++running_);
        } else if (line.find(",size:") != std::string::npos) {
            --running_;
        }
    }
    int pulls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pulls_;
    }
    int most_at_once() {
        std::lock_guard<std::mutex> lock(mutex_);
        return most_;
    }

private:
    std::mutex mutex_;
    int pulls_ = 0, running_ = 0, most_ = 0;
};

Alice& alice() {
    static Alice* a = new Alice();
    return *a;
}

// Starts the chat example as `user` in the chatroom; answers its pid.
pid_t start_member(const std::string& user, uint16_t port, const std::string& dir) {
    std::vector<std::string> args = {ZELT_CHAT_DEMO, "chatroom", "--user", user, "--to", kRoom,
                                     "--count", std::to_string(kPerUser), "--expect", std::to_string(2 * kPerUser),
                                     "--members", "3", "--timeout", "90", "--port", std::to_string(port),
                                     "--data", dir};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir + "/" + user + ".out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int exit_code(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string last_lines(const std::string& path) {
    std::ifstream in(path);
    std::string line, out;
    while (std::getline(in, line))
        if (line.compare(0, 6, "STORED") == 0 || line.compare(0, 9, "DELIVERED") == 0 || line.compare(0, 4, "SENT") == 0)
            out += line + "\n";
    return out;
}

TEST(ClientChatroomE2eTest, ThreeMembersEachStoreEveryMessageOnce) {
    static ManualClock clock(1700000000000LL);
    ScopedClock scoped(&clock);
    TempDir dir, bob_dir, carol_dir;
    ZeltDev::LinkServerOptions options;
    options.messaging = true;
    ZeltDev::LinkServer server(options);
    ASSERT_TRUE(server.start());
    static PullWatch* watch = new PullWatch();  // the client's threads log until the process ends

    ASSERT_NE(ZCloudClient::init("appkey", "app", "alice-pc", dir.path().c_str()), nullptr);
    ZCloudClient::reg_msg("ZC:TxtMsg", 3);
    ZCloudClient::set_msg_listener(&alice());
    const ServerEntry entry{"127.0.0.1", server.port()};
    ZCloudClient::connect("alice", &entry, 1, "alice", &alice(), "sdk", ConnectOptions());
    ASSERT_TRUE(alice().wait([] { return alice().connect_code == 0; }));
    ZCloudClient::join_chrm(kRoom, -1, &alice(), false);
    ASSERT_TRUE(alice().wait([] { return alice().acks == 1; }));

    const pid_t bob = start_member("bob", server.port(), bob_dir.path());
    const pid_t carol = start_member("carol", server.port(), carol_dir.path());
    ASSERT_GT(bob, 0);
    ASSERT_GT(carol, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.messages()->chatroom_members(kRoom).size() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(server.messages()->chatroom_members(kRoom).size(), 3u);

    for (int i = 0; i < kPerUser; ++i) {
        const std::string content = "{\"content\":\"alice " + std::to_string(i) + "\"}";
        const int32_t id = ZCloudClient::save_msg(kRoom, kCategoryChatroom, "ZC:TxtMsg", "alice", content.c_str(),
                                                  false, kReadRead, kSendSending, 0, "", "");
        ZCloudClient::send_msg(kCategoryChatroom, kRoom, 0, "ZC:TxtMsg", content.c_str(), "", "", id, nullptr, 0,
                               &alice(), false);
    }
    EXPECT_TRUE(alice().wait([] { return alice().acks == 1 + kPerUser; }));
    EXPECT_TRUE(alice().wait([] { return alice().uids.size() >= 2u * kPerUser; }, milliseconds(90000)));

    EXPECT_EQ(exit_code(bob), 0) << last_lines(bob_dir.path() + "/bob.out");
    EXPECT_EQ(exit_code(carol), 0) << last_lines(carol_dir.path() + "/carol.out");

    const std::vector<MessageRecord> stored = ImDatabase::instance().messages().history(kRoom, kCategoryChatroom, {}, 0, 1000, true);
    std::set<std::string> uids;
    for (const MessageRecord& r : stored) uids.insert(r.message_uid);
    EXPECT_EQ(stored.size(), 3u * kPerUser);
    EXPECT_EQ(uids.size(), 3u * kPerUser);
    EXPECT_TRUE(alice().wait([] { return alice().duplicates == 0 && alice().failed == 0; }, milliseconds(0)));

    // Never two pulls of the chatroom at once: between two pull requests
    // there is always the answer of the first.
    EXPECT_GT(watch->pulls(), 0);
    EXPECT_EQ(watch->most_at_once(), 1);

    ZCloudClient::disconnect(0);
    testing_support::end_channels();
    server.stop();
}

}  // namespace
}  // namespace ZeltCloud
