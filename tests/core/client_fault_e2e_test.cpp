// Faults met by a real client process (the chat example) talking to the
// development server on loopback: killed after its messages reached the
// server but before their acknowledgements came, a database file damaged
// while the client was not running, and a data folder that runs out of room
// in the middle of a sync. Each ends with every message the server accepted
// stored exactly once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devserver/link/link_server.h"
#include "imlib/base/types.h"
#include "tests/core/client_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"

namespace ZeltCloud {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

using ZeltTest::eventually;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Lines of a chat example run: up to the first line starting with `until`
// (true when it came), or to the end of its output.
bool read_until(ChildProcess& child, const std::string& until, std::vector<std::string>* lines) {
    std::string line;
    while (child.read_line(&line)) {
        lines->push_back(line);
        if (!until.empty() && starts_with(line, until)) return true;
    }
    return until.empty();
}

size_t count_prefixed(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines) n += starts_with(l, prefix) ? 1 : 0;
    return n;
}

struct Row {
    std::string uid;
    int status = 0;
};

// The user's database file under a chat example's data folder.
std::string database_path(const std::string& data, const std::string& user) {
    return data + "/demo-app/" + user + "/storage";
}

// The messages of one conversation as stored, read beside the client.
std::vector<Row> stored_rows(const std::string& path, const std::string& target) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT extra_column5,send_status FROM ZCT_MESSAGE WHERE target_id=? ORDER BY id", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, target.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* uid = sqlite3_column_text(st, 0);
        rows.push_back({uid ? reinterpret_cast<const char*>(uid) : "", sqlite3_column_int(st, 1)});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::set<std::string> uids_of(const std::vector<Row>& rows) {
    std::set<std::string> uids;
    for (const Row& r : rows) uids.insert(r.uid);
    return uids;
}

class ClientFaultE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZeltDev::LinkServerOptions options;
        options.messaging = true;
        options.batch = 50;  // several sync rounds for a few hundred messages
        server_ = std::make_unique<ZeltDev::LinkServer>(options);
        ASSERT_TRUE(server_->start());
    }
    void TearDown() override { server_->stop(); }

    // The chat example in `mode` as `user`, with its data in `data`.
    std::unique_ptr<ChildProcess> chat(const std::string& mode, const std::string& user, const std::string& data,
                                       std::vector<std::string> more) {
        std::vector<std::string> argv = {ZELT_CHAT_DEMO, mode, "--port", std::to_string(server_->port()),
                                         "--user",       user, "--device", user + "-pc", "--data", data};
        argv.insert(argv.end(), more.begin(), more.end());
        auto child = std::make_unique<ChildProcess>(argv);
        EXPECT_TRUE(child->started());
        return child;
    }
    // bob sends `count` texts to alice and sees every one acknowledged.
    void bob_sends(int count, const std::string& text) {
        auto bob = chat("send", "bob", bob_data_.path(), {"--to", "alice", "--count", std::to_string(count), "--text",
                                                          text});
        std::vector<std::string> lines;
        const std::string all = "SENT " + std::to_string(count) + " of " + std::to_string(count);
        ASSERT_TRUE(read_until(*bob, all, &lines)) << (lines.empty() ? "" : lines.back());
    }
    // The uids of the messages the server accepted from `sender`.
    std::set<std::string> server_uids(const std::string& sender) {
        std::set<std::string> uids;
        for (const ZeltDev::StoredMessage& m : server_->messages()->messages()) {
            if (m.sender == sender) uids.insert(m.uid);
        }
        return uids;
    }

    std::unique_ptr<ZeltDev::LinkServer> server_;
    TempDir bob_data_;
};

// The client is killed while its sends wait for acknowledgements the server
// holds back. When it starts again, its rows are failed sends, and the
// server's copies that come back by sync confirm them: one row per message,
// sent, with the server's uid.
TEST_F(ClientFaultE2eTest, KilledBeforeTheAcknowledgementsItsMessagesEndUpStoredOnceAsSent) {
    constexpr size_t kCount = 5;
    TempDir data;
    ZeltDev::LinkFaults faults;
    faults.withhold_topics = {"ppMsg", "ppMsgP", "ppMsgS", "ppMsgN"};
    server_->set_faults(faults);
    {
        auto alice = chat("send", "alice", data.path(), {"--to", "bob", "--count", std::to_string(kCount)});
        ASSERT_TRUE(eventually([&] { return server_->messages()->messages().size() == kCount; }));
        ASSERT_TRUE(alice->kill_hard());
    }
    const std::string path = database_path(data.path(), "alice");
    const std::vector<Row> before = stored_rows(path, "bob");
    ASSERT_EQ(before.size(), kCount);
    for (const Row& r : before) EXPECT_EQ(r.status, kSendSending);  // killed before any acknowledgement

    server_->set_faults(ZeltDev::LinkFaults{});
    auto alice = chat("receive", "alice", data.path(), {"--from", "bob", "--expect", "0"});
    std::vector<std::string> lines;
    ASSERT_TRUE(read_until(*alice, "RECEIVED", &lines));
    read_until(*alice, "", &lines);  // to its end
    EXPECT_EQ(count_prefixed(lines, "ready: first sync done"), 1u);

    const std::vector<Row> after = stored_rows(path, "bob");
    EXPECT_EQ(after.size(), kCount);
    for (const Row& r : after) EXPECT_EQ(r.status, kSendSent) << r.uid;
    EXPECT_EQ(uids_of(after), server_uids("alice"));
}

// The database file is damaged in the middle while the client is not
// running. The next run finds it, sets the file aside, starts a fresh one
// and syncs from the beginning: every message is back, once.
TEST_F(ClientFaultE2eTest, DamagedDatabaseIsSetAsideAndTheNextSyncRestoresEveryMessage) {
    constexpr int kCount = 300;
    TempDir data;
    bob_sends(kCount, std::string(200, 'b'));
    auto receive_all = [&](std::vector<std::string>* lines) {
        auto alice = chat("receive", "alice", data.path(), {"--from", "bob", "--expect", std::to_string(kCount)});
        const bool all = read_until(*alice, "RECEIVED " + std::to_string(kCount) + " from bob", lines);
        read_until(*alice, "", lines);  // to its end
        return all;
    };
    std::vector<std::string> first;
    ASSERT_TRUE(receive_all(&first));
    const std::string path = database_path(data.path(), "alice");
    ASSERT_EQ(stored_rows(path, "bob").size(), static_cast<size_t>(kCount));  // also checkpoints the log

    const auto size = fs::file_size(path);
    ASSERT_GT(size, 32u * 4096);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(size / 2 / 4096 * 4096, '\xa5');
        f.seekp(static_cast<std::streamoff>(size / 4 / 4096 * 4096));
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }

    std::vector<std::string> second;
    ASSERT_TRUE(receive_all(&second));
    const std::vector<Row> rows = stored_rows(path, "bob");
    EXPECT_EQ(rows.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(uids_of(rows), server_uids("bob"));
    bool set_aside = false;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        set_aside = set_aside || starts_with(e.path().filename().string(), "storage.corrupt-");
    EXPECT_TRUE(set_aside);
}

// A small file system of this test's own, in a mount namespace of its own
// (the children share it); unmounted before its folder is removed.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& dir) : dir_(dir) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
            error_ = std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    bool grow() { return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, "size=64m") == 0; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

// The data folder fills up during the sync. What the client shows is what it
// stored; the application hears of the failure; once there is room again the
// next run fetches the rest, and every message is stored once.
TEST_F(ClientFaultE2eTest, FullDataFolderShowsOnlyStoredMessagesAndTheRestComeOnceThereIsRoom) {
    constexpr int kCount = 400;
    TempDir data;
    SmallFileSystem small(data.path());
    if (!small.mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << small.error();
    bob_sends(kCount, std::string(2000, 'x'));

    size_t shown = 0;
    {
        auto alice = chat("receive", "alice", data.path(),
                          {"--from", "bob", "--expect", std::to_string(kCount), "--timeout", "60"});
        std::vector<std::string> lines;
        ASSERT_TRUE(read_until(*alice, "exception: 33002", &lines)) << (lines.empty() ? "" : lines.back());
        ASSERT_TRUE(alice->kill_hard());
        std::string line;  // whatever it printed before it was killed counts too
        while (alice->read_line(&line, 0)) lines.push_back(line);
        shown = count_prefixed(lines, "synced: from=bob");
    }
    ASSERT_TRUE(small.grow());
    const std::string path = database_path(data.path(), "alice");
    const std::vector<Row> stored = stored_rows(path, "bob");
    EXPECT_GT(stored.size(), 0u);  // the first rounds fit
    EXPECT_LT(stored.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(stored.size(), shown) << "shown messages differ from stored ones";

    auto alice = chat("receive", "alice", data.path(),
                      {"--from", "bob", "--expect", std::to_string(kCount - static_cast<int>(shown))});
    std::vector<std::string> lines;
    ASSERT_TRUE(read_until(*alice, "RECEIVED", &lines));
    read_until(*alice, "", &lines);  // to its end
    const std::vector<Row> rows = stored_rows(path, "bob");
    EXPECT_EQ(rows.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(uids_of(rows), server_uids("bob"));
}

}  // namespace
}  // namespace ZeltCloud
