// The send path over loopback: chat messages sent by the client to the
// development link server running in this process, with a window of messages
// in flight, each one's acknowledgement latency (send call to listener result)
// kept for p50 / p99. Beside it, on the same database, the storage steps of
// one sent message alone, so the link rate can be set against the rate of the
// storage it feeds. Real time throughout: the work runs on the client's and
// the server's threads.
#include <benchmark/benchmark.h>
#include <semaphore.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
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
#include "clock/clock.h"
#include "imlib/base/listeners.h"
#include "imlib/net/work.h"
#include "imlib/net/zc_socket_channel.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char kUser[] = "alice";
const char kTarget[] = "bob";
const char kObjectName[] = "ZC:TxtMsg";
const char kContent[] = "{\"content\":\"Lunch at noon? The usual place, table by the window.\"}";
const char kSearchText[] = "Lunch at noon? The usual place, table by the window.";

// Longest real wait for a window slot or the last acknowledgement: beyond the
// channel's 30 s expiry, after which every waiting message has its result.
constexpr int kWaitMs = 60000;

bool acknowledged(int32_t status) { return status == 0 || status == 21502; }

// ---- connection to the development server ----------------------------------

// Connect outcome for the set-up to wait on.
class ConnectWaiter final : public ConnectAckListener {
public:
    void onConnectResult(int32_t code, const std::string&, int32_t, int32_t, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        connect_code_ = code;
        cv_.notify_all();
    }
    void onStorageReady(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        storage_code_ = code;
        cv_.notify_all();
    }
    // Empty when both reports arrived in time with code 0, else why not.
    std::string wait(int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, milliseconds(timeout_ms), [&] { return connect_code_ >= 0 && storage_code_ >= 0; }))
            return "no connect result from the development server";
        if (connect_code_ != 0) return "connect refused with " + std::to_string(connect_code_);
        if (storage_code_ != 0) return "storage not ready: " + std::to_string(storage_code_);
        return std::string();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int32_t connect_code_ = -1;
    int32_t storage_code_ = -1;
};

void free_windows();

// The development server and the client connected to it as alice, with her
// database under a temp folder; set up on first use, ended by end().
class Session {
public:
    static Session& get() {
        std::lock_guard<std::mutex> lock(mutex());
        if (!instance()) instance() = new Session();
        return *instance();
    }
    // Disconnects, stops the server and removes the data folder, when a
    // session was set up.
    static void end() {
        std::lock_guard<std::mutex> lock(mutex());
        Session* s = instance();
        if (!s) return;
        ZCloudClient::disconnect(2);
        CWork::destroy(2);
        if (!CWork::wait_workers_idle(20000)) std::fprintf(stderr, "send_bench: channel worker still running\n");
        s->server_.stop();
        // Ends the client's threads and closes the database, so that nothing
        // runs on while the process exits.
        if (ZCloudClient* client = ZCloudClient::current()) client->reset(true);
        free_windows();
        ImDatabase::instance().close();
        std::error_code ignored;
        if (!s->root_.empty()) std::filesystem::remove_all(s->root_, ignored);
        // The session stays allocated: set-up may have failed half-way with a
        // connect still pending on its listener.
    }

    // Empty when connected, else what went wrong.
    const std::string& error() const { return error_; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static Session*& instance() {
        static Session* s = nullptr;
        return s;
    }

    Session() { error_ = set_up(); }

    std::string set_up() {
        root_ = ZeltBench::make_temp_folder("zelt-sendbench");
        if (root_.empty()) return "cannot create a temp folder";
        std::string why;
        if (!server_.start(&why)) return "development server: " + why;
        if (!ZCloudClient::init("benchkey", "bench", "benchdev", root_.c_str())) return "client init failed";
        ZCloudClient::reg_msg(kObjectName, 3);  // stored, counts as unread
        const ServerEntry entry = ZeltBench::TlsLink::entry(server_);
        ZCloudClient::connect(kUser, &entry, 1, kUser, &waiter_, "sdk", ZeltBench::TlsLink::connect_options());
        why = waiter_.wait(10000);
        if (!why.empty()) return why;
        const auto end = SteadyClock::now() + milliseconds(10000);
        while (CWork::current_session_state() != kSessionConnected) {
            if (SteadyClock::now() > end) return "link session never connected";
            std::this_thread::sleep_for(milliseconds(2));
        }
        return std::string();
    }

    static ZeltDev::LinkServerOptions server_options() {
        ZeltDev::LinkServerOptions options;
        ZeltBench::TlsLink::configure(&options);  // with --tls
        return options;
    }

    std::string root_;
    ZeltDev::LinkServer server_{server_options()};
    ConnectWaiter waiter_;  // held by the client while it connects
    std::string error_;
};

// ---- messages in flight -------------------------------------------------------

// A fixed set of listener slots, one per message of a batch, and the free
// places of the window: a counting semaphore, so that a result frees a place
// with one post and wakes the sender only when it waits (a condition variable
// would cost the woken sender one more futex call for its lock). Results
// arrive on the client's dispatch thread (or, for a refusal, inside send_msg
// on the sending thread).
class Window {
public:
    struct Slot final : PublishAckListener {
        Window* window = nullptr;
        SteadyClock::time_point sent;
        int64_t latency_ns = 0;
        int32_t status = -1;
        void result(int32_t code, const std::string&, int64_t) override {
            latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - sent).count();
            status = code;
            window->finished();
        }
    };

    Window(size_t slots, size_t limit) : slots_(slots), limit_(limit) {
        for (Slot& s : slots_) s.window = this;
        sem_init(&free_, 0, static_cast<unsigned>(limit));
    }
    ~Window() { sem_destroy(&free_); }
    Slot& slot(size_t i) { return slots_[i]; }
    size_t size() const { return slots_.size(); }

    // Takes one free place; false when none came free within the wait.
    bool acquire() { return take_place(deadline()); }
    // Waits until every message has its result; afterwards the slots may be
    // read and used again.
    bool drain() {
        const timespec until = deadline();
        size_t taken = 0;
        while (taken < limit_ && take_place(until)) ++taken;
        for (size_t i = 0; i < taken; ++i) sem_post(&free_);
        return taken == limit_;
    }

private:
    static timespec deadline() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        t.tv_sec += kWaitMs / 1000;
        return t;
    }
    bool take_place(const timespec& until) {
        for (;;) {
            if (sem_clockwait(&free_, CLOCK_MONOTONIC, &until) == 0) return true;
            if (errno != EINTR) return false;
        }
    }
    // The post is the last the dispatch thread does here, and it may still be
    // inside it after drain() returned: windows are kept until the end.
    void finished() { sem_post(&free_); }

    std::vector<Slot> slots_;
    const size_t limit_;
    sem_t free_;
};

// Windows are freed only once the client's threads have ended: a result may
// still be on its way into a slot (see Window::finished). Main thread only.
std::vector<std::unique_ptr<Window>>& windows() {
    static std::vector<std::unique_ptr<Window>> all;
    return all;
}

Window* new_window(size_t slots, size_t limit) {
    windows().push_back(std::make_unique<Window>(slots, limit));
    return windows().back().get();
}

void free_windows() { windows().clear(); }

// Nearest-rank percentile of sorted values, in microseconds.
double percentile_us(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
    rank = std::min(std::max<size_t>(rank, 1), sorted.size());
    return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

// What the last run of each benchmark measured, for the closing comparison.
struct Figures {
    double rate = 0;  // messages per second
    double p50_us = 0;
    double p99_us = 0;
};
std::mutex g_figures_mutex;
std::map<std::string, Figures> g_figures;

void keep_figures(const std::string& name, const Figures& f) {
    std::lock_guard<std::mutex> lock(g_figures_mutex);
    g_figures[name] = f;
}

// What the database wrote during a stored run: transactions committed (a
// commit hook on the client's connection) and pages written to the log (the
// connection's own count), reported per message.
class WriteCount {
public:
    WriteCount() {
        StoreConnection& conn = ImDatabase::instance().connection();
        StoreConnection::Lock lock(conn);
        handle_ = conn.handle_l();
        if (!handle_) return;
        sqlite3_commit_hook(handle_, &WriteCount::on_commit, &commits_);
        int current = 0;
        int highest = 0;
        sqlite3_db_status(handle_, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);  // from zero
    }
    ~WriteCount() { stop(); }
    // Stops counting and sets the counters, divided by `messages`.
    void report(benchmark::State& state, int64_t messages) {
        stop();
        if (messages <= 0) return;
        state.counters["commits_per_msg"] = static_cast<double>(commits_.load()) / static_cast<double>(messages);
        state.counters["pages_per_msg"] = static_cast<double>(pages_) / static_cast<double>(messages);
    }

private:
    static int on_commit(void* counter) {
        static_cast<std::atomic<int64_t>*>(counter)->fetch_add(1);
        return 0;  // let the commit go on
    }
    void stop() {
        if (!handle_) return;
        StoreConnection& conn = ImDatabase::instance().connection();
        StoreConnection::Lock lock(conn);
        if (conn.handle_l() == handle_) {
            sqlite3_commit_hook(handle_, nullptr, nullptr);
            int highest = 0;
            sqlite3_db_status(handle_, SQLITE_DBSTATUS_CACHE_WRITE, &pages_, &highest, 0);
        }
        handle_ = nullptr;
    }
    sqlite3* handle_ = nullptr;
    std::atomic<int64_t> commits_{0};
    int pages_ = 0;
};

// ---- benchmarks -----------------------------------------------------------------

// Arguments: window (most messages in flight), stored (1: each message is
// first saved as sending and its result recorded in the database, as the
// message module does; 0: the link alone, no stored copy) and batch (messages
// per iteration, all acknowledged before the iteration ends).
void BM_Send(benchmark::State& state) {
    const std::string& error = Session::get().error();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const size_t window = static_cast<size_t>(state.range(0));
    const bool stored = state.range(1) != 0;
    const size_t batch = static_cast<size_t>(state.range(2));
    Window* pending = new_window(batch, window);
    std::vector<int64_t> latencies;
    double seconds = 0;
    int64_t failures = 0;
    int32_t last_id = 0;
    std::string fault;
    std::unique_ptr<WriteCount> writes;
    if (stored) writes = std::make_unique<WriteCount>();

    for (auto _ : state) {
        const SteadyClock::time_point start = SteadyClock::now();
        for (size_t i = 0; i < pending->size() && fault.empty(); ++i) {
            if (!pending->acquire()) {
                fault = "no acknowledgement within the wait";
                break;
            }
            int32_t id = 0;
            if (stored) {
                id = ZCloudClient::save_msg(kTarget, kCategoryPrivate, kObjectName, kUser, kContent, false,
                                            kReadUnread, kSendSending, 0, kSearchText, "");
                if (id <= 0) fault = "save_msg failed";
                last_id = id;
            }
            Window::Slot& slot = pending->slot(i);
            slot.sent = SteadyClock::now();
            // False means the listener already heard the refusal.
            ZCloudClient::send_msg(kCategoryPrivate, kTarget, 0, kObjectName, kContent, "", "", id, nullptr, 0, &slot,
                                   false);
        }
        if (!pending->drain()) fault = "no acknowledgement within the wait";
        seconds += std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (!fault.empty()) break;
        for (size_t i = 0; i < pending->size(); ++i) {
            const Window::Slot& slot = pending->slot(i);
            latencies.push_back(slot.latency_ns);
            if (!acknowledged(slot.status)) ++failures;
        }
    }

    if (!fault.empty()) {
        state.SkipWithError(fault.c_str());
        return;
    }
    if (failures > 0) {
        state.SkipWithError((std::to_string(failures) + " messages not acknowledged").c_str());
        return;
    }
    // The acknowledgement of a stored message must have reached its row.
    if (stored && last_id > 0) {
        MessageRecord row;
        if (!ImDatabase::instance().messages().get_message(last_id, &row) || row.send_status != kSendSent ||
            row.message_uid.empty()) {
            state.SkipWithError("the last stored message was not recorded as sent");
            return;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    Figures f;
    f.rate = seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0;
    f.p50_us = percentile_us(latencies, 50);
    f.p99_us = percentile_us(latencies, 99);
    state.counters["msgs_per_s"] = f.rate;
    state.counters["p50_us"] = f.p50_us;
    state.counters["p99_us"] = f.p99_us;
    if (writes) writes->report(state, static_cast<int64_t>(latencies.size()));
    keep_figures(std::string(stored ? "stored" : "link") + " " + std::to_string(window), f);
}

// The storage steps of one sent message alone, on the same database and in
// the same order as the send path: save as sending (with its client sequence
// number; the save lists it as being sent in the same transaction), read its
// send time for the request, then record the server's answer (sent, uid,
// time) in a transaction of its own, as an acknowledgement that arrives alone.
void BM_SendStorage(benchmark::State& state) {
    const std::string& error = Session::get().error();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    ImDatabase& db = ImDatabase::instance();
    MessageRecord message;
    message.target_id = "carol";
    message.category = kCategoryPrivate;
    message.object_name = kObjectName;
    message.sender_id = kUser;
    message.content = kContent;
    message.search_text = kSearchText;
    message.direction = kDirectionSent;
    message.send_status = kSendSending;
    int64_t serial = 0;
    int64_t failures = 0;
    WriteCount writes;
    const SteadyClock::time_point start = SteadyClock::now();
    for (auto _ : state) {
        message.msg_cuid = db.messages().next_cuid(message.target_id, message.category);
        const int32_t id = db.messages().save_message(message, 0, false, true);
        if (id <= 0) {
            ++failures;
            continue;
        }
        benchmark::DoNotOptimize(db.messages().send_time_of(id));
        db.messages().send_result(id, clock().now_ms(), "BENCH-" + std::to_string(++serial), kObjectName);
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (failures > 0) {
        state.SkipWithError((std::to_string(failures) + " saves failed").c_str());
        return;
    }
    Figures f;
    f.rate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["msgs_per_s"] = f.rate;
    writes.report(state, static_cast<int64_t>(state.iterations()));
    keep_figures("storage", f);
}

// Bare SQLite on the same database and in the same journal mode: one prepared
// INSERT of a sent message per transaction, the least a client storing each
// message it sends commits.
void BM_BareCommitPerMessage(benchmark::State& state) {
    const std::string& error = Session::get().error();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    MessageRecord message;
    message.target_id = "dave";
    message.category = kCategoryPrivate;
    message.object_name = kObjectName;
    message.sender_id = kUser;
    message.content = kContent;
    message.search_text = kSearchText;
    message.direction = kDirectionSent;
    message.send_status = kSendSending;
    std::vector<MessageRecord> rows(64, message);
    WriteCount writes;
    const SteadyClock::time_point start = SteadyClock::now();
    for (auto _ : state) ZeltBench::bare_insert_each_committed(ImDatabase::instance(), rows);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    Figures f;
    f.rate = seconds > 0 ? static_cast<double>(state.iterations() * 64) / seconds : 0;
    state.counters["msgs_per_s"] = f.rate;
    writes.report(state, static_cast<int64_t>(state.iterations() * 64));
    keep_figures("bare commit", f);
}

const std::vector<int64_t> kWindows = {1, 64, 512};

// Window, stored and batch of each send row. Batches sized so that the
// default run stays short: a lone message waits for its acknowledgement, and a
// stored one for the disk.
const std::vector<std::vector<int64_t>> kSendArgs = {
    {1, 0, 500}, {64, 0, 8192}, {512, 0, 16384}, {1, 1, 300}, {64, 1, 300}, {512, 1, 1024},
};

// Short by default (CI builds this program); pass --benchmark_min_time for
// more. With `messages` > 0 every send row runs that many messages (rounded up
// to whole batches) and no more: two runs of different sizes then differ by
// exactly the messages sent, which is how instruction and system-call counts
// per message are taken without the set-up.
void register_benchmarks(int64_t messages) {
    for (const std::vector<int64_t>& args : kSendArgs) {
        auto* b = benchmark::RegisterBenchmark("BM_Send", BM_Send)
                      ->ArgNames({"window", "stored", "batch"})
                      ->Args(args)
                      ->UseRealTime()
                      ->Unit(benchmark::kMillisecond);
        if (messages > 0)
            b->Iterations((messages + args[2] - 1) / args[2]);
        else
            b->MinTime(0.5);
    }
    benchmark::RegisterBenchmark("BM_SendStorage", BM_SendStorage)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("BM_BareCommitPerMessage", BM_BareCommitPerMessage)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
}

// The closing comparison: link rate and stored-send rate per window beside the
// storage rate alone.
void print_comparison() {
    std::lock_guard<std::mutex> lock(g_figures_mutex);
    if (g_figures.empty()) return;
    const auto storage = g_figures.find("storage");
    std::printf("\n%-8s %14s %14s %10s %10s %16s\n", "window", "path", "msgs/s", "p50 us", "p99 us",
                "vs storage");
    for (const char* path : {"link", "stored"}) {
        for (int64_t window : kWindows) {
            const auto it = g_figures.find(std::string(path) + " " + std::to_string(window));
            if (it == g_figures.end()) continue;
            const Figures& f = it->second;
            std::printf("%-8lld %14s %14.0f %10.1f %10.1f", static_cast<long long>(window), path, f.rate, f.p50_us,
                        f.p99_us);
            if (storage != g_figures.end() && storage->second.rate > 0)
                std::printf(" %15.2fx", f.rate / storage->second.rate);
            std::printf("\n");
        }
    }
    if (storage != g_figures.end())
        std::printf("%-8s %14s %14.0f\n", "-", "storage", storage->second.rate);
    const auto bare = g_figures.find("bare commit");
    if (bare != g_figures.end() && bare->second.rate > 0) {
        std::printf("%-8s %14s %14.0f\n", "-", "bare commit", bare->second.rate);
        for (int64_t window : kWindows) {
            const auto it = g_figures.find("stored " + std::to_string(window));
            if (it == g_figures.end()) continue;
            std::printf("stored send at %lld in flight vs bare SQLite, one commit per message: %.2f\n",
                        static_cast<long long>(window), it->second.rate / bare->second.rate);
        }
    }
}

}  // namespace
}  // namespace ZeltCloud

int main(int argc, char** argv) {
    if (!ZeltBench::TlsLink::take_flag(&argc, argv)) {
        std::fprintf(stderr, "send_bench: --tls: the test certificates cannot be made\n");
        return 2;
    }
    // 0 (no flag): rows bound by time.
    const int64_t messages = ZeltBench::take_messages_flag(&argc, argv, 0);
    if (messages < 0) {
        std::fprintf(stderr, "--messages takes a positive number\n");
        return 2;
    }
    ZeltCloud::register_benchmarks(messages);
    if (const int failed = ZeltBench::run_benchmarks(&argc, argv)) return failed;
    std::printf("\nlink over %s\n", ZeltBench::TlsLink::name());
    ZeltCloud::print_comparison();
    ZeltCloud::Session::end();
    return 0;
}
