// Inbox sync intake beside the bare SQL it ends in: a 200-message
// HistoryMessagesO answer taken the whole way through the sync command and
// the client (decode, de-duplication, insert, conversation update, delivery
// to the message listener), and a bare prepared INSERT of the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bare_insert.h"
#include "imlib/core/client.h"
#include "imlib/core/client_command_host.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/protocol/sync_message_command.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {
namespace {

constexpr int kBatch = 200;
constexpr int64_t kT0 = 1700000000000LL;

std::string content_of(int64_t n) { return "{\"content\":\"message number " + std::to_string(n) + "\"}"; }

// Counts what the client delivers.
class Counter : public MessageListener {
public:
    void onReceivedBatch(const std::vector<MessageRecord*>& records, int32_t, int32_t) override {
        delivered += static_cast<int64_t>(records.size());
    }
    void onReceived(const MessageRecord&, int32_t, int32_t, int32_t, int32_t) override {}
    std::atomic<int64_t> delivered{0};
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
            CPbWriter* m = w->nested("list");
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

    CPbEnvironment env;
    Counter counter;
    int64_t serial = 0;
    ZCloudClient* client = nullptr;

private:
    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelt-intake-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        root_ = tmpl;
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
        auto* command = new CSyncMessageCommand(0, 0, false, false);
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

BENCHMARK(BM_SyncIntake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ZeltCloud
