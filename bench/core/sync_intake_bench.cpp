// Inbox sync intake beside the bare SQL it ends in: a 200-message
// HistoryMessagesO answer taken the whole way through the sync command and
// the client (decode, de-duplication, insert, conversation update, delivery
// to the message listener), and a bare prepared INSERT of the same rows.
// Beside both, in the same run, the whole offline sync a user sees: a fresh
// store signs in to the development server over loopback and pulls an inbox
// of --messages messages (default 20 000), page by page, until the sync ends.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bare_insert.h"
#include "bench/support/bench_main.h"
#include "bench/support/tls_link.h"
#include "devserver/link/link_server.h"
#include "imlib/core/client.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/client_command_host.h"
#include "imlib/core/client_state.h"
#include "imlib/net/work.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/protocol/sync_message_command.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {
namespace {

constexpr int kBatch = 200;
constexpr int64_t kT0 = 1700000000000LL;

std::string content_of(int64_t n) { return "{\"content\":\"message number " + std::to_string(n) + "\"}"; }

int64_t g_inbox_messages = 20000;

// Counts what the client delivers.
class Counter : public MessageListener {
public:
    void onReceivedBatch(const std::vector<MessageRecord*>& records, int32_t, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        delivered += static_cast<int64_t>(records.size());
        cv_.notify_all();
    }
    void onReceived(const MessageRecord&, int32_t, int32_t, int32_t, int32_t) override {}
    // True once `count` messages were delivered in all, false after `timeout_ms`.
    bool wait_for(int64_t count, int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return delivered.load() >= count; });
    }
    std::atomic<int64_t> delivered{0};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Connect outcome of one sign-in.
class ConnectWaiter final : public ConnectAckListener {
public:
    void onConnectResult(int32_t code, const std::string&, int32_t, int32_t, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        code_ = code;
        cv_.notify_all();
    }
    void onStorageReady(int32_t) override {}
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        code_ = -1;
    }
    // The connect result, -1 when none came within the wait.
    int32_t wait(int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return code_ >= 0; });
        return code_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int32_t code_ = -1;
};

// An initialised client with alice's database open, in a fresh temp folder.
class Fixture {
public:
    static Fixture& get() {
        static Fixture* f = new Fixture();
        return *f;
    }
    // A HistoryMessagesO answer with kBatch new messages from bob.
    std::string next_answer() {
        auto w = env.new_writer("HistoryMessagesO");
        for (int i = 0; i < kBatch; ++i) {
            const int64_t n = serial++;
            PbWriter* m = w->nested("list");
            m->set_string("fromUserId", "bob");
            m->set_int("type", kCategoryPrivate);
            m->set_string("classname", "ZC:TxtMsg");
            m->set_string("content", content_of(n));
            m->set_int("dataTime", kT0 + n);
            m->set_int("status", 1 | 16 | 32);
            m->set_string("msgId", "UID-" + std::to_string(n));
        }
        w->set_int("syncTime", kT0 + serial);
        w->set_int("hasMsg", 1);
        std::string out;
        if (!w->serialize(&out)) abort();
        return out;
    }
    // The rows the intake would store for the next kBatch messages.
    std::vector<MessageRecord> next_rows() {
        std::vector<MessageRecord> rows;
        for (int i = 0; i < kBatch; ++i) {
            const int64_t n = serial++;
            MessageRecord m;
            m.target_id = "carol";
            m.sender_id = "carol";
            m.category = kCategoryPrivate;
            m.object_name = "ZC:TxtMsg";
            m.content = content_of(n);
            m.direction = kDirectionReceived;
            m.send_status = kSendSent;
            m.send_time = kT0 + n;
            m.receive_time = kT0 + n;
            m.message_uid = "UID-" + std::to_string(n);
            m.counts_unread = 1;
            rows.push_back(std::move(m));
        }
        return rows;
    }

    // Puts `count` text messages from bob into `user`'s inbox on the server.
    bool fill_inbox(ZeltDev::MessageHub& hub, const std::string& user, int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            auto w = env.new_writer("UpStreamMessage");
            w->set_int("sessionId", 3);  // persisted, counted
            w->set_string("classname", "ZC:TxtMsg");
            w->set_string("content", content_of(serial++));
            ZeltDev::LinkRequest request;
            request.topic = "ppMsg";
            request.target_id = user;
            request.user_id = "bob";
            request.qos = 1;
            if (!w->serialize(&request.payload)) return false;
            if (hub.handle(request).status != 0) return false;
        }
        return true;
    }

    PbEnvironment env;
    Counter counter;
    ConnectWaiter waiter;  // held by the client while it connects
    int64_t serial = 0;
    ZCloudClient* client = nullptr;

private:
    Fixture() {
        root_ = ZeltBench::make_temp_folder("zelt-intake-bench");
        if (root_.empty()) abort();
        client = ZCloudClient::init("bench", "bench", "bench", root_.c_str());
        if (!client || !env.register_csmsg() || !client->check_user("alice")) abort();
        ZCloudClient::reg_msg("ZC:TxtMsg", 3);
        ZCloudClient::set_msg_listener(&counter);
    }
    std::string root_;
};

void BM_SyncIntake(benchmark::State& state) {
    Fixture& f = Fixture::get();
    const int64_t before = f.counter.delivered.load();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string answer = f.next_answer();
        state.ResumeTiming();
        // What the dispatch thread does with the QUERYACK of a pullMsg.
        auto command = std::make_unique<CSyncMessageCommand>(0, 0, false, false);
        command->attach(&f.client->command_host());
        command->setData(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
        command->result(0, "1700000000", 0, 0, std::string());
    }
    if (f.counter.delivered.load() - before != state.iterations() * kBatch) state.SkipWithError("messages lost");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_BareInsert(benchmark::State& state) {
    Fixture& f = Fixture::get();
    ImDatabase& db = ImDatabase::instance();
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<MessageRecord> rows = f.next_rows();
        state.ResumeTiming();
        ZeltBench::bare_insert(db, rows);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The whole offline sync: each iteration a new user, whose inbox on the
// development server holds the messages, signs in with a fresh store; the
// time runs from connect until the last page is stored, delivered and the
// sync has ended. Wall time: the work runs on the client's and the server's
// threads, and waiting on the network is what this watches for.
void BM_OfflineSyncEndToEnd(benchmark::State& state) {
    Fixture& f = Fixture::get();
    ZeltDev::LinkServerOptions options;
    options.messaging = true;
    ZeltBench::TlsLink::configure(&options);  // with --tls
    ZeltDev::LinkServer server(options);
    std::string why;
    if (!server.start(&why)) {
        state.SkipWithError(("development server: " + why).c_str());
        return;
    }
    const ServerEntry entry = ZeltBench::TlsLink::entry(server);
    const int64_t n = g_inbox_messages;
    // A new user every iteration and every run: each server starts its
    // message uids afresh, and an old store would take them for duplicates.
    static int user_serial = 0;
    std::string fault;
    // CPU time of the whole process (client and server threads) while timed.
    double cpu_seconds = 0;
    std::clock_t cpu_start = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string user = "sync" + std::to_string(++user_serial);
        if (!f.fill_inbox(*server.messages(), user, n)) fault = "the server refused a message";
        const int64_t target = f.counter.delivered.load() + n;
        f.waiter.reset();
        state.ResumeTiming();
        cpu_start = std::clock();
        if (!fault.empty()) break;
        ZCloudClient::connect(user.c_str(), &entry, 1, user.c_str(), &f.waiter, "sdk",
                              ZeltBench::TlsLink::connect_options());
        if (f.waiter.wait(10000) != 0) fault = "connect failed";
        else if (!f.counter.wait_for(target, 120000))
            fault = "messages lost: " + std::to_string(target - f.counter.delivered.load()) + " missing";
        while (fault.empty() && !ZCloudClient::current()->sync().first_sync_done()) std::this_thread::yield();
        cpu_seconds += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        state.PauseTiming();
        ZCloudClient::disconnect(2);
        CWork::destroy(2);
        if (!CWork::wait_workers_idle(20000)) fault = "channel worker still running";
        state.ResumeTiming();
        if (!fault.empty()) break;
    }
    server.stop();
    // Leave the intake benchmarks their own database.
    f.client->check_user("alice");
    if (!fault.empty()) {
        state.SkipWithError(fault.c_str());
        return;
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["messages"] = static_cast<double>(n);
    // Messages per second of process CPU time: on a loaded machine the wall
    // time above mostly measures the wait for a core. The waiting thread's
    // yields count too, so this is a lower bound.
    if (cpu_seconds > 0)
        state.counters["msgs_per_cpu_s"] = static_cast<double>(state.iterations() * n) / cpu_seconds;
}

BENCHMARK(BM_SyncIntake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OfflineSyncEndToEnd)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace ZeltCloud

int main(int argc, char** argv) {
    if (!ZeltBench::take_size_flag(&argc, argv, &ZeltCloud::g_inbox_messages)) return 2;
    if (!ZeltBench::TlsLink::take_flag(&argc, argv)) {
        std::fprintf(stderr, "--tls: the test certificates cannot be made\n");
        return 2;
    }
    return ZeltBench::run_benchmarks(&argc, argv);
}
