// zelt_chat_demo: one user of a two-user chat through the development
// messaging server, driven by the client core. Each user runs in a process of
// its own (the client is a process-wide singleton).
//
//   zelt_chat_demo send    --port P --user U --to PEER [--count N] [--text T] [--category C] [--mention-every K]
//                          [--device D] [--data DIR]
//   zelt_chat_demo receive --port P --user U --from PEER --expect N [--timeout S] [--device D] [--data DIR]
//   zelt_chat_demo chatroom --port P --user U --to ROOM [--count N] [--expect M] [--members K] [--timeout S]
//
// send: signs in as U, stores and sends N text messages to PEER, waits for
// every acknowledgement and prints one "sent" line per message. With
// --mention-every K, every K-th message mentions PEER ("mentionedInfo" with
// PEER in its "userIdList").
// receive: signs in as U, prints "ready" once the first sync is done, then
// each message that arrives by sync ("synced", with the batch's more flag) or
// pushed whole ("pushed") until N messages from PEER arrived in this run, then
// the conversation's unread count.
// chatroom: signs in as U, joins ROOM, waits until K members (default 1)
// joined, sends N text messages to the room, waits until M messages of the
// other members arrived, then prints what it stored ("STORED rows unique
// uids") and what it was handed twice ("DELIVERED n DUPLICATES d"); success
// when every message (N + M) is stored once.
// Exit code 0 on success, 1 on failure or timeout, 2 on a bad command line.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imlib/core/client.h"
#include "imlib/base/listeners.h"
#include "imlib/base/log.h"
#include "imlib/storage/im_database.h"

using namespace ZeltCloud;

namespace {

constexpr const char* kUsage =
    "usage: zelt_chat_demo send --port P --user U --to PEER [--count N] [--text T] [--category C]\n"
    "                           [--mention-every K]\n"
    "       zelt_chat_demo receive --port P --user U --from PEER --expect N [--timeout S]\n"
    "       zelt_chat_demo chatroom --port P --user U --to ROOM [--count N] [--expect M] [--members K]\n"
    "       common: [--device D] [--data DIR]\n";

struct Options {
    std::string mode;
    int port = 0;
    std::string user;
    std::string peer;
    int count = 1;
    int expect = 0;
    int category = kCategoryPrivate;
    int timeout_s = 30;
    int mention_every = 0;  // 0: no message mentions the peer
    int members = 1;        // chatroom: members to wait for before sending
    std::string text = "hello";
    std::string device;
    std::string data;
};

bool parse(int argc, char** argv, Options* o) {
    if (argc < 2) return false;
    o->mode = argv[1];
    if (o->mode != "send" && o->mode != "receive" && o->mode != "chatroom") return false;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--port") o->port = std::atoi(value.c_str());
        else if (key == "--user") o->user = value;
        else if (key == "--to" || key == "--from") o->peer = value;
        else if (key == "--count") o->count = std::atoi(value.c_str());
        else if (key == "--expect") o->expect = std::atoi(value.c_str());
        else if (key == "--category") o->category = std::atoi(value.c_str());
        else if (key == "--timeout") o->timeout_s = std::atoi(value.c_str());
        else if (key == "--mention-every") o->mention_every = std::atoi(value.c_str());
        else if (key == "--members") o->members = std::atoi(value.c_str());
        else if (key == "--text") o->text = value;
        else if (key == "--device") o->device = value;
        else if (key == "--data") o->data = value;
        else return false;
    }
    if ((argc - 2) % 2 != 0) return false;
    return o->port > 0 && o->port < 65536 && !o->user.empty() && !o->peer.empty() && o->count >= 0 &&
           o->mention_every >= 0 &&
           (o->mode == "send" || o->expect >= 0);
}

// Everything the client reports, for the main thread to wait on.
class Events : public ConnectAckListener, public MessageListener, public ExceptionListener {
public:
    explicit Events(std::string peer) : peer_(std::move(peer)) {}

    void onConnectResult(int32_t code, const std::string& user, int32_t, int32_t, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        connect_code_ = code;
        std::printf("connected: code=%d user=%s\n", code, user.c_str());
        std::fflush(stdout);
        cv_.notify_all();
    }
    void onStorageReady(int32_t) override {}
    void onReceivedBatch(const std::vector<MessageRecord*>& records, int32_t more, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const MessageRecord* r : records) print("synced", *r, more);
        ++batches_;
        cv_.notify_all();
    }
    void onReceived(const MessageRecord& record, int32_t, int32_t, int32_t, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        print("pushed", record, 0);
        if (record.category == kCategoryChatroom && record.direction == kDirectionReceived) {
            if (!chatroom_uids_.insert(record.message_uid).second) ++chatroom_duplicates_;
        }
        cv_.notify_all();
    }
    void onException(int32_t code, int32_t, const std::string& text) override {
        std::printf("exception: %d %s\n", code, text.c_str());
        std::fflush(stdout);
    }
    void onHeartbeat() override {}

    // Waits until `done` holds (under the lock) or the time is up.
    template <class F>
    bool wait(int timeout_s, F done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(timeout_s), done);
    }
    void chatroom_counts(size_t* delivered, int* duplicates) {
        std::lock_guard<std::mutex> lock(mutex_);
        *delivered = chatroom_uids_.size();
        *duplicates = chatroom_duplicates_;
    }
    int connect_code_ = -1;
    int from_peer_ = 0;
    int batches_ = 0;
    std::set<std::string> chatroom_uids_;  // chatroom messages of others delivered
    int chatroom_duplicates_ = 0;

private:
    void print(const char* how, const MessageRecord& r, int32_t more) {
        if (r.sender_id == peer_ && r.direction == kDirectionReceived) ++from_peer_;
        std::printf("%s: from=%s conversation=%s uid=%s time=%lld more=%d content=%s\n", how, r.sender_id.c_str(),
                    r.target_id.c_str(), r.message_uid.c_str(), static_cast<long long>(r.send_time), more,
                    r.content.c_str());
        std::fflush(stdout);
    }
    std::string peer_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

struct SendOutcome : PublishAckListener {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    int done = 0;
    int failed = 0;
    void result(int32_t status, const std::string& uid, int64_t time) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back("sent: status=" + std::to_string(status) + " uid=" + uid + " time=" + std::to_string(time));
        ++done;
        if (status != 0) ++failed;
        cv.notify_all();
    }
};

// Member count of a chatroom information query (-1 until it answers).
struct MemberCount : ChatroomInfoListener {
    std::atomic<int> total{-1};
    void info(int32_t count, const ChatroomMember*, int32_t) override { total = count; }
    void error(int32_t) override { total = 0; }
};

// Client log lines on standard error (ZELT_CHAT_DEMO_LOG=1 or 2).
struct LogPrinter : LogInfoListener {
    void onLog(std::string line, int32_t) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// A text message's content; `mention` names a user it mentions, if any.
std::string json_text(const std::string& text, const std::string& mention) {
    std::string out = "{\"content\":" + json_string(text);
    if (!mention.empty()) out += ",\"mentionedInfo\":{\"type\":2,\"userIdList\":[" + json_string(mention) + "]}";
    return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (const char* level = std::getenv("ZELT_CHAT_DEMO_LOG")) set_log_config(std::atoi(level), new LogPrinter());
    std::string data = o.data;
    if (data.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelt-chat-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        data = pattern;
    }
    const std::string device = o.device.empty() ? o.user + "-" + o.mode : o.device;
    if (!ZCloudClient::init("demo-app", "zelt-chat-demo", device.c_str(), data.c_str())) return 1;
    ZCloudClient::reg_msg("ZC:TxtMsg", 3);  // stored, counts as unread

    // Listeners live for the process, as the client expects.
    static Events* events = new Events(o.peer);
    ZCloudClient::set_msg_listener(events);
    ZCloudClient::set_exception_listener(events);

    const ServerEntry server{"127.0.0.1", static_cast<uint16_t>(o.port)};
    const std::string token = o.user + "#" + device;
    ConnectOptions options;
    ZCloudClient::connect(token.c_str(), &server, 1, o.user.c_str(), events, "demo", options);
    if (!events->wait(o.timeout_s, [] { return events->connect_code_ != -1; }) || events->connect_code_ != 0) {
        std::fprintf(stderr, "zelt_chat_demo: connect failed\n");
        return 1;
    }

    int rc = 0;
    static SendOutcome* outcome = new SendOutcome();
    auto send_texts = [&](int32_t category) {
        for (int i = 0; i < o.count; ++i) {
            const bool mention = o.mention_every > 0 && (i + 1) % o.mention_every == 0;
            const std::string content =
                json_text(o.count > 1 ? o.text + " " + std::to_string(i + 1) : o.text, mention ? o.peer : "");
            const int32_t id = ZCloudClient::save_msg(o.peer.c_str(), category, "ZC:TxtMsg", o.user.c_str(),
                                                      content.c_str(), false, kReadRead, kSendSending, 0,
                                                      o.text.c_str(), "");
            ZCloudClient::send_msg(category, o.peer.c_str(), 0, "ZC:TxtMsg", content.c_str(), "", "", id,
                                   nullptr, 0, outcome, false);
        }
        std::unique_lock<std::mutex> lock(outcome->mutex);
        const bool all = outcome->cv.wait_for(lock, std::chrono::seconds(o.timeout_s),
                                              [&] { return outcome->done == o.count; });
        for (const std::string& line : outcome->lines) std::printf("%s\n", line.c_str());
        std::printf("SENT %d of %d\n", outcome->done - outcome->failed, o.count);
        return all && outcome->failed == 0;
    };
    if (o.mode == "chatroom") {
        events->wait(o.timeout_s, [] { return events->batches_ > 0; });
        static SendOutcome* joined = new SendOutcome();
        ZCloudClient::join_chrm(o.peer.c_str(), -1, joined, false);
        // Everyone is in before anyone sends.
        static MemberCount* members = new MemberCount();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
        while (members->total < o.members && std::chrono::steady_clock::now() < end) {
            members->total = -1;
            ZCloudClient::qry_chrminfo(o.peer.c_str(), 0, 0, members);
            while (members->total == -1 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("members: %d\n", members->total.load());
        if (!send_texts(kCategoryChatroom)) rc = 1;
        const bool all = events->wait(o.timeout_s, [&] {
            return static_cast<int>(events->chatroom_uids_.size()) >= o.expect;
        });
        const std::vector<MessageRecord> stored =
            ImDatabase::instance().messages().history(o.peer, kCategoryChatroom, {}, 0, o.count + o.expect + 100, true);
        std::set<std::string> uids;
        for (const MessageRecord& r : stored) uids.insert(r.message_uid);
        size_t delivered = 0;
        int duplicates = 0;
        events->chatroom_counts(&delivered, &duplicates);
        std::printf("STORED %zu rows %zu unique\n", stored.size(), uids.size());
        std::printf("DELIVERED %zu DUPLICATES %d\n", delivered, duplicates);
        const size_t expected = static_cast<size_t>(o.count + o.expect);
        if (!all || stored.size() != expected || uids.size() != expected || duplicates != 0) rc = 1;
    } else if (o.mode == "send") {
        // The first sync finishes before anything is sent, so own copies and
        // confirmations are handled the same way as later on.
        events->wait(o.timeout_s, [] { return events->batches_ > 0; });
        if (!send_texts(o.category)) rc = 1;
    } else {
        if (events->wait(o.timeout_s, [] { return events->batches_ > 0; })) {
            std::printf("ready: first sync done\n");
            std::fflush(stdout);
        }
        const bool all = events->wait(o.timeout_s, [&] { return events->from_peer_ >= o.expect; });
        std::printf("RECEIVED %d from %s, unread %d\n", events->from_peer_, o.peer.c_str(),
                    ZCloudClient::unread(o.peer.c_str(), o.category));
        if (!all) rc = 1;
    }
    std::fflush(stdout);
    ZCloudClient::disconnect(0);
    // The client and its threads end with the process.
    std::_Exit(rc);
}
