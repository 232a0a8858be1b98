// Per-user database operations beside the bare SQL they wrap: batch insert of
// sync batches, a history page, the conversation list, a keyword search, the
// mentions of a conversation and the lookup of an own message's stored copy,
// on a database holding one conversation of --messages messages (default
// 100 000; every 1000th mentions the user) and 1 000 small conversations.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bare_insert.h"
#include "bench/support/bench_main.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {
namespace {

// Not const so that main can replace it from --messages. Every read comes later, because the
// Fixture is built only inside a benchmark.
int64_t g_big_conversation = 100000;  // messages of the conversation "big"
constexpr int kConversations = 1000;      // other conversations, 3 messages each
// Rows per timed iteration of both insert benchmarks; their items processed is iterations times
// this.
constexpr int kBatch = 200;
// Base of every timestamp. Record n is sent and received at kT0 + n, so the record number alone
// orders messages in time.
constexpr int64_t kT0 = 1700000000000LL;

// Builds record n, with the sender the same as the target, so each row is a received private
// message. For example, n = 4242 gives content {"content":"message number 4242"}, search text
// "message number 4242" and uid UID-4242. It is not mentioned, since 4242 % 1000 is 242.
MessageRecord make_record(const std::string& target, int64_t n) {
    MessageRecord m;
    m.target_id = target;
    m.sender_id = target;
    m.category = kCategoryPrivate;
    m.object_name = "ZC:TxtMsg";
    m.content = "{\"content\":\"message number " + std::to_string(n) + "\"}";
    m.search_text = "message number " + std::to_string(n);
    m.direction = kDirectionReceived;
    m.send_status = kSendSent;
    m.send_time = kT0 + n;
    m.receive_time = kT0 + n;
    m.message_uid = "UID-" + std::to_string(n);
    m.counts_unread = 1;
    // Only multiples of 1000 are marked: 100 mentioned messages (0, 1000, ..., 99000) at the
    // default size.
    m.mentioned = n % 1000 == 0 ? 1 : 0;
    m.persisted = 1;
    return m;
}

// The pointers are taken after the fill loop has ended, so no later push_back can move the rows
// they point at. They stay valid until records goes at the end of this function.
void insert_batch_of(int64_t first, int count, const std::string& target) {
    std::vector<MessageRecord> records;
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) records.push_back(make_record(target, first + i));
    std::vector<MessageRecord*> pointers;
    for (MessageRecord& r : records) pointers.push_back(&r);
    ImDatabase::instance().messages().insert_batch(pointers);
}

// Opens a fresh database in the temp folder and fills it once per process.
class Fixture {
public:
    // A function-local static: the first benchmark to call get pays for the fill and the rest
    // share that database. It is destroyed at process exit, which closes the database and deletes
    // the folder.
    static Fixture& get() {
        static Fixture f;
        return f;
    }
    // Hands out record numbers above every one the constructor used, so rows added by the insert
    // benchmarks get fresh uids and later times.
    int64_t next_serial() { return serial_++; }

private:
    Fixture() {
        root_ = ZeltBench::make_temp_folder("zelt-bench");
        if (root_.empty()) abort();
        root_ += "/";
        const std::string dir = ImDatabase::user_directory(root_, "bench", "me");
        std::filesystem::create_directories(dir);
        ImDatabase& db = ImDatabase::instance();
        if (!db.open(dir, "bench", "me")) abort();
        db.begin();
        // Fills "big" in chunks of 1000, and the last chunk is cut to what is left. For example,
        // 2500 messages give chunks of 1000, 1000 and 500.
        for (int64_t n = 0; n < g_big_conversation; n += 1000) {
            insert_batch_of(n, static_cast<int>(std::min<int64_t>(1000, g_big_conversation - n)), "big");
            // n steps by 1000, so this holds at n = 99000, 199000, and so on: one commit per 100
            // 000 rows. At the default size it fires once, after the last chunk.
            if (n % 100000 == 99000) {  // keep the transaction's memory bounded
                db.commit();
                db.begin();
            }
        }
        for (int c = 0; c < kConversations; ++c) {
            const std::string target = "c" + std::to_string(c);
            // Conversation c takes record numbers g_big_conversation + 3c to 3c + 2, after the big
            // conversation's, so uids and times never collide.
            insert_batch_of(g_big_conversation + c * 3, 3, target);
            db.conversations().create_conversation(target, kCategoryPrivate, 0, -1, 0, 0);
        }
        db.conversations().create_conversation("big", kCategoryPrivate, 0, -1, 0, 0);
        // Runs after every message and conversation row is in, still inside the one transaction.
        db.conversations().recompute_all();
        db.commit();
        // Numbering goes on after the 3 messages of each of the kConversations conversations.
        serial_ = g_big_conversation + kConversations * 3;
    }
    ~Fixture() {
        // The database is closed before its folder is removed. The error_code form keeps a failed
        // delete from throwing out of the destructor.
        ImDatabase::instance().close();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_;
    int64_t serial_ = 0;
};

// ---- batch insert of sync batches ------------------------------------------------

void BM_BatchInsert(benchmark::State& state) {
    Fixture& f = Fixture::get();
    ImDatabase& db = ImDatabase::instance();
    for (auto _ : state) {
        // Building the kBatch records is paused out, so only begin, insert_batch and commit are
        // timed.
        state.PauseTiming();
        std::vector<MessageRecord> records;
        for (int i = 0; i < kBatch; ++i) records.push_back(make_record("batch", f.next_serial()));
        std::vector<MessageRecord*> pointers;
        for (MessageRecord& r : records) pointers.push_back(&r);
        state.ResumeTiming();
        db.begin();
        db.messages().insert_batch(pointers);
        db.commit();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_BareInsert(benchmark::State& state) {
    Fixture& f = Fixture::get();
    ImDatabase& db = ImDatabase::instance();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<MessageRecord> records;
        for (int i = 0; i < kBatch; ++i) records.push_back(make_record("batch", f.next_serial()));
        state.ResumeTiming();
        // The baseline begins and commits its own single transaction, as BM_BatchInsert does per
        // batch. Both benchmarks keep adding rows to "batch", so that conversation grows while
        // they run.
        ZeltBench::bare_insert(db, records);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- reads --------------------------------------------------------------------------

// Steps a bare query to the end, touching every column.
void run_bare(const std::string& sql, const std::vector<std::string>& texts, const std::vector<int64_t>& numbers) {
    StoreConnection& conn = ImDatabase::instance().connection();
    StoreConnection::Lock lock(conn);
    sqlite3_stmt* st = conn.prepare(sql);
    // Parameters are numbered from 1, texts first and then numbers, so each query must place its
    // text placeholders before its numeric ones.
    int i = 1;
    for (const std::string& t : texts) sqlite3_bind_text(st, i++, t.c_str(), -1, SQLITE_TRANSIENT);
    for (int64_t n : numbers) sqlite3_bind_int64(st, i++, n);
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Fetching every column of every row makes the bare query pay for reading its results, not
        // just for finding them.
        for (int c = 0; c < sqlite3_column_count(st); ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
    }
    sqlite3_finalize(st);
}

void BM_HistoryPage(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        // A page of 20 messages older than the midpoint of "big": before kT0 + 50 000 at the
        // default size.
        auto page =
            ImDatabase::instance().messages().history("big", kCategoryPrivate, {}, kT0 + g_big_conversation / 2, 20, true);
        benchmark::DoNotOptimize(page.data());
    }
}

void BM_BareHistoryPage(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        // Binds "big", then the category, the midpoint time and the row limit of 20, giving the
        // newest 20 rows below the midpoint.
        run_bare("SELECT id,content,message_direction,read_status,receive_time,send_time,clazz_name,send_status,"
                 "sender_id,extra_content,extra_column5,extra_column4,delete_time FROM ZCT_MESSAGE WHERE target_id=? "
                 "AND category_id=? AND send_time<? ORDER BY send_time DESC LIMIT ?",
                 {"big"}, {kCategoryPrivate, kT0 + g_big_conversation / 2, 20});
    }
}

void BM_ConversationList(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        // Lists all 1001 private conversations: "big" and the 1000 small ones.
        auto list = ImDatabase::instance().conversations().list_conversations({kCategoryPrivate});
        benchmark::DoNotOptimize(list.data());
    }
}

void BM_BareConversationList(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        // The bare counterpart takes two queries: the conversation rows, then their latest
        // messages looked up by id.
        run_bare("SELECT target_id,category_id,conversation_title,draft_message,is_top,last_time,extra_column5,"
                 "extra_column1,unread_count,mention_count,block_status,latest_msgid,top_time FROM ZCT_CONVERSATION "
                 "WHERE category_id IN(1) ORDER BY is_top DESC",
                 {}, {});
        run_bare("SELECT target_id,category_id,content,clazz_name,sender_id,message_direction,read_status,"
                 "send_status,receive_time,send_time,extra_column5,extra_column4,delete_time,id FROM ZCT_MESSAGE "
                 "WHERE id IN(SELECT latest_msgid FROM ZCT_CONVERSATION WHERE category_id IN(1))",
                 {}, {});
    }
}

void BM_KeywordSearch(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        auto hits = ImDatabase::instance().messages().search("big", kCategoryPrivate, "number 4242", 0, 20);
        benchmark::DoNotOptimize(hits.data());
    }
}

void BM_BareKeywordSearch(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        // At the default size the pattern matches 11 rows, 4242 and 42420 to 42429. The leading
        // wildcard makes each row of "big" be checked.
        run_bare("SELECT id,message_direction,read_status,receive_time,send_time,clazz_name,content,send_status,"
                 "sender_id,extra_content,extra_column5,extra_column4,delete_time FROM ZCT_MESSAGE WHERE target_id=? "
                 "AND category_id=? AND extra_column6 LIKE '%number 4242%' ORDER BY send_time DESC LIMIT ?",
                 {"big"}, {kCategoryPrivate, 20});
    }
}

// ---- lookups made for single messages ----------------------------------------------

void BM_Mentions(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        auto found = ImDatabase::instance().messages().mentions("big", kCategoryPrivate);
        // If the fixture's mentions are not found, the time would measure an empty lookup, so the
        // run reports an error instead.
        if (found.empty()) state.SkipWithError("no mentions found");
        benchmark::DoNotOptimize(found.data());
    }
}

void BM_BareMentions(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        // extra_column3 is the column bare_insert fills from the mentioned flag.
        run_bare("SELECT id,content,read_status,receive_time,send_time,clazz_name,sender_id,extra_content,"
                 "extra_column5,extra_column4,delete_time FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND "
                 "extra_column3=1 AND message_direction=1 ORDER BY send_time DESC LIMIT 10",
                 {"big"}, {kCategoryPrivate});
    }
}

// The stored copy of an own message that arrives from another device: here
// one that is not stored, the case of every such message the first time.
void BM_OwnCopyLookup(benchmark::State& state) {
    Fixture::get();
    for (auto _ : state) {
        // No row of "big" has sender "me", since every sender there is "big", so this lookup
        // always misses.
        benchmark::DoNotOptimize(
            ImDatabase::instance().messages().find_own_copy("big", kCategoryPrivate, 4242, "me", "{\"content\":\"hi\"}"));
    }
}

// Short by default (CI builds this program); pass --benchmark_min_time for more.
BENCHMARK(BM_BatchInsert)->MinTime(0.3);
BENCHMARK(BM_BareInsert)->MinTime(0.3);
BENCHMARK(BM_HistoryPage)->MinTime(0.2);
BENCHMARK(BM_BareHistoryPage)->MinTime(0.2);
BENCHMARK(BM_ConversationList)->MinTime(0.2);
BENCHMARK(BM_BareConversationList)->MinTime(0.2);
// Fixed at 10 iterations, as each search checks every message of "big".
BENCHMARK(BM_KeywordSearch)->Iterations(10);
BENCHMARK(BM_BareKeywordSearch)->Iterations(10);
BENCHMARK(BM_Mentions)->MinTime(0.2);
BENCHMARK(BM_BareMentions)->MinTime(0.2);
BENCHMARK(BM_OwnCopyLookup)->MinTime(0.2);

}  // namespace
}  // namespace ZeltCloud

int main(int argc, char** argv) {
    // Sets the size of "big" before any benchmark builds the fixture. A value that is not positive
    // ends the program with status 2.
    if (!ZeltBench::take_size_flag(&argc, argv, &ZeltCloud::g_big_conversation)) return 2;
    return ZeltBench::run_benchmarks(&argc, argv);
}
