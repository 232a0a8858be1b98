// Opening the per-user database: schema of a new file, migrations of older
// files, unsent messages, corrupt files, transactions across threads, and
// refused user ids and paths.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "tests/storage/storage_fixture.h"

namespace ZeltCloud {
namespace {

namespace fs = std::filesystem;

// The file format: version-1 statements, then each migration step's DDL.
const char* const kVersion1[] = {
    "CREATE TABLE IF NOT EXISTS ZCT_COMMAND(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,object_name VARCHAR(64) NOT NULL,message_uid VARCHAR(64) NOT NULL,send_time INTEGER NOT NULL,PRIMARY KEY(target_id,category_id,object_name))",
    "CREATE TABLE IF NOT EXISTS ZCT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,top_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT,PRIMARY KEY(target_id, category_id));",
    "CREATE TABLE IF NOT EXISTS ZCT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,member_names TEXT,portrait_urls TEXT,remark_names TEXT,invite_status INTEGER DEFAULT 1,block_push INTEGER DEFAULT 0,group_settings TEXT,create_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);",
    "CREATE TABLE IF NOT EXISTS ZCT_MAP(s_key VARCHAR (64) PRIMARY KEY NOT NULL,s_value TEXT)",
    "CREATE TABLE IF NOT EXISTS ZCT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024),extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);",
    "CREATE INDEX IF NOT EXISTS zct_mi ON ZCT_MESSAGE (target_id, category_id, send_time)",
    "CREATE TABLE IF NOT EXISTS ZCT_MESSAGE_TMP(msgid INTEGER PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS ZCT_SETTING(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,key VARCHAR (64) NOT NULL,value TEXT NOT NULL,version INTEGER NOT NULL,status SMALLINT NOT NULL,PRIMARY KEY(target_id,category_id,key));",
    "CREATE TABLE IF NOT EXISTS ZCT_SETTING_VERSION(uid VARCHAR (64) PRIMARY KEY NOT NULL,version INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS ZCT_STATUS(target_id VARCHAR (64) NOT NULL,key VARCHAR (128) NOT NULL,value TEXT NOT NULL,version INTEGER NOT NULL,operator VARCHAR (64) NOT NULL,PRIMARY KEY(target_id,key))",
    "CREATE TABLE IF NOT EXISTS ZCT_STATUS_VERSION(target_id VARCHAR (64) PRIMARY KEY NOT NULL,version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS ZCT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER,PRIMARY KEY(user_id));",
    "CREATE TABLE IF NOT EXISTS ZCT_USER(user_id VARCHAR (64) NOT NULL,user_name VARCHAR (64),category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER,block_push INTEGER DEFAULT 0,user_settings TEXT,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT,PRIMARY KEY(user_id,category_id));",
    "CREATE TABLE IF NOT EXISTS ZCT_VERSION(database_version VARCHAR (64) PRIMARY KEY NOT NULL,sdk_version VARCHAR(32) NOT NULL,create_time INTEGER)",
};

// Entry v holds the DDL that takes a file from version v-1 to v. Entries 0 and 1 stay empty
// because kVersion1 builds version 1. build_database runs entries 2 through the requested version,
// so the highest version it can build is the last index, 8.
const std::vector<std::vector<const char*>> kStepDdl = {
    {},  // 0
    {},  // 1
    {"ALTER TABLE ZCT_SYNC ADD COLUMN send_time INTEGER"},
    {"CREATE INDEX IF NOT EXISTS zct_sendtime ON ZCT_MESSAGE (send_time)",
     "ALTER TABLE ZCT_CONVERSATION ADD COLUMN unread_count INTEGER DEFAULT 0",
     "ALTER TABLE ZCT_CONVERSATION ADD COLUMN mention_count INTEGER DEFAULT 0",
     "ALTER TABLE ZCT_CONVERSATION ADD COLUMN latest_msgid INTEGER DEFAULT -1",
     "ALTER TABLE ZCT_CONVERSATION ADD COLUMN block_status INTEGER DEFAULT 0"},
    {"ALTER TABLE ZCT_CONVERSATION ADD COLUMN enc_remoteid TEXT", "ALTER TABLE ZCT_CONVERSATION ADD COLUMN enc_key TEXT",
     "ALTER TABLE ZCT_CONVERSATION ADD COLUMN enc_xa TEXT",
     "ALTER TABLE ZCT_CONVERSATION ADD COLUMN enc_status SMALLINT DEFAULT 0",
     "ALTER TABLE ZCT_MESSAGE ADD COLUMN delete_time INTEGER DEFAULT 0"},
    {"ALTER TABLE ZCT_MESSAGE ADD COLUMN source TEXT"},
    {"ALTER TABLE ZCT_CONVERSATION ADD COLUMN read_time INTEGER DEFAULT 0",
     "ALTER TABLE ZCT_CONVERSATION ADD COLUMN receipt_time INTEGER DEFAULT 0"},
    {},  // 7: ZCT_COMMAND exists since version 1
    {"ALTER TABLE ZCT_MESSAGE ADD COLUMN msg_cuid INTEGER DEFAULT 0"},
};

// Added at every open, after the migrations.
const char kMentionIndex[] =
    "CREATE INDEX IF NOT EXISTS zct_mention ON ZCT_MESSAGE (target_id,category_id,send_time) WHERE extra_column3=1";

// Runs one or more statements. A failure reports the SQL and the engine's message as a fatal
// assertion, which in gtest returns only from exec itself, so the calling test goes on with its
// next statement.
void exec(sqlite3* h, const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
}

// Builds a database file (or ":memory:") at the given schema version.
sqlite3* build_database(const std::string& path, int version, bool uid_index = false) {
    sqlite3* h = nullptr;
    // EXPECT rather than ASSERT here, because a fatal gtest assertion needs a function returning
    // void and this one returns the handle.
    EXPECT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
    // schema_rows orders by rowid, so the new-file comparison depends on the objects being created
    // in this same order.
    for (const char* s : kVersion1) exec(h, s);
    // The new-file test reads "1.2000" and "2700" back from the file the open made, so these
    // values must match what a new database records.
    exec(h, "INSERT INTO ZCT_VERSION(database_version,sdk_version,create_time) VALUES('1.2000','2700',1)");
    // zct_uid is created before any migration step, so its sqlite_master row sits where the
    // new-file comparison expects it. Older-file cases build without it.
    if (uid_index) exec(h, "CREATE INDEX IF NOT EXISTS zct_uid ON ZCT_MESSAGE (extra_column5)");
    // Starts at 2 because version 1 has no step. A requested version of 1 runs no step at all.
    for (int v = 2; v <= version; ++v) {
        for (const char* s : kStepDdl[static_cast<size_t>(v)]) exec(h, s);
    }
    // user_version is what the open reads to decide which steps are still missing.
    exec(h, "PRAGMA user_version=" + std::to_string(version));
    return h;
}

// Returns each sqlite_master row as "type|name|sql" in rowid (creation) order. IFNULL turns the
// NULL sql of automatic indexes into an empty string so the concatenation stays valid.
std::vector<std::string> schema_rows(sqlite3* h) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT type,name,IFNULL(sql,'') FROM sqlite_master ORDER BY rowid", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "|" +
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    }
    sqlite3_finalize(st);
    return rows;
}

using DatabaseTest = StorageTest;

TEST_F(DatabaseTest, NewFileHasVersionOneSchemaMigratedToEight) {
    // The reference is built in memory, leaves no file behind, and follows the same steps plus
    // zct_uid.
    sqlite3* ref = build_database(":memory:", 8, true);
    // Added last, as the open adds it after the migrations, so the row order matches.
    exec(ref, kMentionIndex);
    std::vector<std::string> expected = schema_rows(ref);
    sqlite3_close(ref);
    // sqlite_sequence appears with the first AUTOINCREMENT table.
    auto seq = std::find_if(expected.begin(), expected.end(),
                            [](const std::string& r) { return r.rfind("table|sqlite_sequence|", 0) == 0; });
    // Makes sure the comparison covers sqlite_sequence, which the AUTOINCREMENT column of
    // ZCT_MESSAGE brings in. rfind(prefix, 0) == 0 is a starts-with test.
    ASSERT_NE(seq, expected.end());

    sqlite3* h = nullptr;
    // A second, raw connection reads the schema that the fixture's open wrote to dir_ + "storage".
    ASSERT_EQ(sqlite3_open((dir_ + "storage").c_str(), &h), SQLITE_OK);
    EXPECT_EQ(schema_rows(h), expected);
    sqlite3_close(h);

    // 8 is the last step in kStepDdl.
    EXPECT_EQ(scalar("PRAGMA user_version"), 8);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_VERSION"), 1);
    EXPECT_EQ(db().database_version(), "1.2000");
    EXPECT_EQ(text("SELECT sdk_version FROM ZCT_VERSION"), "2700");
    const int64_t created = scalar("SELECT create_time FROM ZCT_VERSION");
    const int64_t real_now = SystemClock().now_ms();
    // create_time is in milliseconds but whole seconds: a value like 123456789 would fail,
    // 123456000 passes. It is checked against the real clock, not the fixture's clock_, and must
    // lie within the last 60 seconds.
    EXPECT_EQ(created % 1000, 0);
    EXPECT_LE(created, real_now);
    EXPECT_GT(created, real_now - 60000);
    // WAL mode is also why the permission test finds storage-wal and storage-shm next to the file.
    EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar("PRAGMA synchronous"), 1) << "NORMAL: commits wait for the log, not the disk";
    EXPECT_EQ(scalar("PRAGMA secure_delete"), 1);
    // Any "P-more-C" entry means a statement of the open failed, even though the open itself
    // succeeded.
    EXPECT_FALSE(log_.contains("P-more-C")) << "a statement of the open sequence failed";
}

// Each case builds a file at an older version holding one message and one conversation, opens it,
// and checks that every later column and index now exists. Only files from before step 3 get their
// conversation counts recomputed.
TEST_F(DatabaseTest, OlderFilesRunOnlyTheMissingSteps) {
    struct Case {
        int version;
        bool recomputed;  // step 3 recounts conversations
    };
    // Version 2 lacks step 3, so the recount runs. Versions 5 and 7 already have it, so the
    // hand-set 7 and 77 must survive.
    for (const Case& c : {Case{2, true}, Case{5, false}, Case{7, false}}) {
        SCOPED_TRACE(c.version);
        // Each case uses its own user directory, so the files of different versions never mix.
        const std::string user = "old" + std::to_string(c.version);
        const std::string dir = make_user_directory(user);
        sqlite3* h = build_database(dir + "storage", c.version);
        // After a recount, this single row gives unread_count 1, mention_count 1 and latest_msgid
        // 1, its AUTOINCREMENT id.
        exec(h, "INSERT INTO ZCT_MESSAGE(target_id,category_id,message_direction,send_time,extra_column1,"
                "extra_column3) VALUES('a',1,1,5,0,1)");
        exec(h, "INSERT INTO ZCT_CONVERSATION(target_id,category_id) VALUES('a',1)");
        // These columns exist only from version 3 on. Setting them to 7 and 77 makes a wrongful
        // recount visible as 1.
        if (c.version >= 3) {
            exec(h, "UPDATE ZCT_CONVERSATION SET unread_count=7,mention_count=7,latest_msgid=77");
        }
        sqlite3_close(h);
        // Cleared so that the check below sees only entries of this open.
        log_.clear();

        ASSERT_TRUE(db().open(dir, "appkey", user));
        EXPECT_EQ(scalar("PRAGMA user_version"), 8);
        EXPECT_FALSE(log_.contains("P-more-C")) << "a step ran twice or failed";
        // The columns added by steps 4, 5 and 8 must exist and hold their defaults (0, 0, NULL)
        // for the existing row.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE WHERE msg_cuid=0 AND delete_time=0 AND source IS NULL"), 1);
        // COUNT(column) counts non-NULL values, so 2 means both step-6 columns exist and carry
        // their default 0 for the one conversation.
        EXPECT_EQ(scalar("SELECT COUNT(read_time)+COUNT(receipt_time) FROM ZCT_CONVERSATION"), 2);
        // ZCT_COMMAND comes from version 1, since step 7 has no DDL.
        EXPECT_TRUE(db().table_exists("ZCT_COMMAND"));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='zct_mention'"), 1);
        EXPECT_EQ(scalar("SELECT unread_count FROM ZCT_CONVERSATION"), c.recomputed ? 1 : 7);
        EXPECT_EQ(scalar("SELECT mention_count FROM ZCT_CONVERSATION"), c.recomputed ? 1 : 7);
        EXPECT_EQ(scalar("SELECT latest_msgid FROM ZCT_CONVERSATION"), c.recomputed ? 1 : 77);
        db().close();
    }
}

// Two outgoing messages are saved as sending, and one of them is removed from the list in
// ZCT_MESSAGE_TMP. The database is then reopened in one of three ways, and the test checks which
// messages end up failed.
TEST_F(DatabaseTest, UnsentMessagesBecomeFailedOnOpen) {
    enum class Reopen { kSameUserWhileOpen, kAfterClose, kFileWithoutTmpTable };
    for (Reopen how : {Reopen::kSameUserWhileOpen, Reopen::kAfterClose, Reopen::kFileWithoutTmpTable}) {
        SCOPED_TRACE(static_cast<int>(how));
        // Each round starts from empty tables, so the ids and counts below are only this round's.
        db().clear_data();
        const int32_t listed = save(sent("peer", kNow, 0), false, true);
        const int32_t unlisted = save(sent("peer", kNow + 1, 0), false, true);
        ASSERT_GT(listed, 0);
        ASSERT_GT(unlisted, 0);
        // Saving a local message as sending lists it in the same transaction;
        // an unlisted one is what a crash of an older client left behind.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE_TMP"), 2);
        // run answers SQLITE_DONE for a statement that returns no rows.
        ASSERT_EQ(db().run("DELETE FROM ZCT_MESSAGE_TMP WHERE msgid=" + std::to_string(unlisted)), SQLITE_DONE);
        // The open must cope with a file lacking ZCT_MESSAGE_TMP. The count at the end shows the
        // table exists again afterwards.
        if (how == Reopen::kFileWithoutTmpTable) {
            ASSERT_EQ(db().run("DROP TABLE ZCT_MESSAGE_TMP"), SQLITE_DONE);
        }
        // In the first case, open is called for the same user without closing first.
        if (how != Reopen::kSameUserWhileOpen) db().close();

        ASSERT_TRUE(db().open(dir_, "appkey", "me"));
        const std::string status = "SELECT send_status FROM ZCT_MESSAGE WHERE id=";
        // A listed message fails on every kind of reopen.
        EXPECT_EQ(scalar(status + std::to_string(listed)), kSendFailed);
        // Only a reopen while this process holds the file keeps unlisted
        // messages sending; after a close, their process is taken as ended.
        EXPECT_EQ(scalar(status + std::to_string(unlisted)),
                  how == Reopen::kSameUserWhileOpen ? kSendSending : kSendFailed);
        // Every open empties the list.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE_TMP"), 0);
    }
}

void write_file(const std::string& path, const std::string& bytes) {
    // Replaces the whole file with the given bytes; used to plant content that is not a database.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(DatabaseTest, CorruptionFoundByAStepMovesTheFileAsideForAFreshOne) {
    // 300 contents of 214 bytes each ({"content":" plus 200 letters plus "}) make the file large
    // enough that its middle holds message pages.
    for (int i = 0; i < 300; ++i) {
        MessageRecord m = received("peer", kNow + i, "U" + std::to_string(i));
        m.content = "{\"content\":\"" + std::string(200, char('a' + i % 26)) + "\"}";
        ASSERT_GT(save(m), 0);
    }
    ASSERT_EQ(db().run("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_ROW);
    db().close();
    // Bytes overwritten in the middle of the checkpointed file: the schema
    // still reads, the message pages do not.
    const std::string path = dir_ + "storage";
    const auto size = fs::file_size(path);
    ASSERT_GT(size, 16u * 4096);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The offset is rounded down to a 4096 multiple. For example, a size of 90000 gives 45000,
        // then 10 × 4096 = 40960, and 12288 bytes are overwritten from there.
        f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        const std::string junk(3 * 4096, '\xa5');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Taken before the reopen so that at least one new fresh start can be shown.
    const uint64_t fresh_before = db().fresh_starts();
    log_.clear();

    ASSERT_TRUE(db().open(dir_, "appkey", "me"));
    // These reads touch the damaged message pages, in case the open itself did not.
    db().messages().history("peer", kCategoryPrivate, {}, 0, 1000, true);
    db().messages().search("peer", kCategoryPrivate, "a", 0, 1000);
    // Whichever step met the damage, the file was moved aside and a fresh
    // one is in use.
    EXPECT_TRUE(log_.contains(";;;step;;;11;;;") || log_.contains(";;;prepare_db;;;11;;;"));
    EXPECT_TRUE(log_.contains("P-reason-C;;;open_db;;;moved aside:"));
    bool moved = false;
    for (const auto& e : fs::directory_iterator(dir_)) {
        moved = moved || e.path().filename().string().rfind("storage.corrupt-", 0) == 0;
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(db().is_open());
    // The fresh file holds none of the 300 messages, passes integrity_check and accepts new saves.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 0);
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    EXPECT_GT(save(received("peer", kNow, "NEW")), 0);
    // GE rather than EQ, since more than one step may have met the damage.
    EXPECT_GE(db().fresh_starts(), fresh_before + 1);
}

TEST_F(DatabaseTest, FilesAreTheUsersAloneWhateverTheUmask) {
    db().close();
    // With umask 0, any permission narrower than the defaults must come from the database code
    // itself.
    const mode_t old_umask = ::umask(0);
    // A new user's files, and a file an earlier run left readable by all.
    const std::string made_open = make_user_directory("earlier");
    ASSERT_TRUE(db().open(made_open, "appkey", "earlier"));
    db().close();
    // Opens the earlier user's main file to everyone, so the next open must narrow it again.
    ASSERT_EQ(::chmod((made_open + "storage").c_str(), 0644), 0);
    for (const std::string& user : {std::string("new"), std::string("earlier")}) {
        SCOPED_TRACE(user);
        const std::string dir = make_user_directory(user);
        ASSERT_TRUE(db().open(dir, "appkey", user));
        ASSERT_GT(save(received("peer", kNow, "U-" + user)), 0);
        // All three files are checked. The log and shared-memory files exist after a save because
        // the database runs in WAL mode.
        for (const char* file : {"storage", "storage-wal", "storage-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((dir + file).c_str(), &st), 0) << file;
            // Only the permission bits are compared: owner read and write, nothing for group or
            // others.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }
        db().close();
    }
    ::umask(old_umask);
}

// Five rounds each plant 8192 bytes of 'x' and a log file, then open. The open must log prepare_db
// 26 (SQLite's SQLITE_NOTADB), move both files aside under the current clock_ time, and start a
// fresh database.
TEST_F(DatabaseTest, ForeignFileIsMovedAsideAndReplacedByAFreshDatabase) {
    db().close();
    const std::string dir = make_user_directory("bad");
    const std::string garbage(8192, 'x');
    std::vector<int64_t> times;
    for (int round = 0; round < 5; ++round) {
        write_file(dir + "storage", garbage);
        write_file(dir + "storage-wal", "wal bytes");
        // The moved-aside name takes the clock_ value at the open. Advancing 1000 between rounds
        // gives each round its own name.
        times.push_back(clock_.now_ms());
        log_.clear();
        ASSERT_TRUE(db().open(dir, "appkey", "bad"));
        EXPECT_TRUE(log_.contains("P-more-C;;;prepare_db;;;26;;;"));
        EXPECT_EQ(scalar("PRAGMA user_version"), 8);
        EXPECT_GT(save(received("peer", kNow)), 0);
        db().close();
        clock_.advance(1000);
    }
    // The newest moved file keeps the planted bytes, and its log moved with it under the same name
    // plus "-wal".
    const std::string newest = dir + "storage.corrupt-" + std::to_string(times.back());
    EXPECT_EQ(read_file(newest), garbage);
    EXPECT_EQ(read_file(newest + "-wal"), "wal bytes");
    // Only the three newest are kept.
    int kept = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const std::string prefix = "storage.corrupt-";
        // Counts only names with nothing but digits after the prefix, so the "-wal" companions are
        // not counted.
        if (name.rfind(prefix, 0) == 0 && name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            ++kept;
        }
    }
    // Five rounds leave times[2], times[3] and times[4]. The files of times[0] and times[1] were
    // removed with their logs.
    EXPECT_EQ(kept, 3);
    EXPECT_FALSE(fs::exists(dir + "storage.corrupt-" + std::to_string(times[1])));
    EXPECT_FALSE(fs::exists(dir + "storage.corrupt-" + std::to_string(times[1]) + "-wal"));
    EXPECT_TRUE(fs::exists(dir + "storage.corrupt-" + std::to_string(times[2])));
}

// The main thread holds a nested transaction. A thread that begins its own transaction, and a
// thread that writes without one, both wait until the outermost commit. The sleeps show the
// waiting only within their windows.
TEST_F(DatabaseTest, TransactionsOfTwoThreadsRunOneAfterTheOther) {
    db().begin();
    db().begin();  // nests on the same thread
    std::atomic<bool> other_began{false};
    std::atomic<bool> other_wrote{false};
    std::thread other([&] {
        db().begin();
        other_began = true;
        db().settings().kv_put("k", "other");
        db().commit();
    });
    std::thread plain([&] {
        db().settings().kv_put("p", "plain");
        other_wrote = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(other_began);
    EXPECT_FALSE(other_wrote);
    db().settings().kv_put("k", "first");
    // Only the outermost commit ends the transaction, so both other threads must still be waiting.
    db().commit();  // inner: the transaction goes on
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_began);
    db().commit();
    other.join();
    plain.join();
    EXPECT_TRUE(other_began);
    std::string v;
    ASSERT_TRUE(db().settings().kv_get("k", &v));
    // "other" over "first" shows the other thread's transaction ran after the main one.
    EXPECT_EQ(v, "other");
    // The plain write went through once the transaction was over.
    EXPECT_TRUE(db().settings().kv_get("p", &v));
}

TEST_F(DatabaseTest, CommitAnswersWhetherTheWorkWasKept) {
    db().begin();
    save(received("kept", kNow, "K"));
    EXPECT_TRUE(db().commit());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 1);

    // A deferred foreign key that is still broken at commit time makes the
    // outermost commit fail; the inner commit before it still answers true.
    ASSERT_EQ(db().run("PRAGMA foreign_keys=ON"), SQLITE_DONE);
    ASSERT_EQ(db().run("CREATE TABLE parent(id INTEGER PRIMARY KEY)"), SQLITE_DONE);
    ASSERT_EQ(db().run("CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"),
              SQLITE_DONE);
    db().begin();
    db().begin();
    save(received("lost", kNow + 1, "L"));
    // Row 7 references no parent, so the violation waits for the outer commit.
    ASSERT_EQ(db().run("INSERT INTO child VALUES(7)"), SQLITE_DONE);
    // The inner commit checks nothing, so it answers true.
    EXPECT_TRUE(db().commit());
    // The outer commit fails, and the message, its conversation and the child row all go, as the
    // counts below show.
    EXPECT_FALSE(db().commit());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_CONVERSATION WHERE target_id='lost'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM child"), 0);
    EXPECT_FALSE(db().messages().uid_exists("L"));

    // The failed transaction is over: another thread's transaction runs and
    // commits, and a commit without a transaction keeps nothing.
    bool other = false;
    // If the failed transaction still held the connection, this thread's begin would wait forever
    // and the join would never return.
    std::thread([&] {
        db().begin();
        save(received("later", kNow + 2, "N"));
        other = db().commit();
    }).join();
    EXPECT_TRUE(other);
    EXPECT_TRUE(db().messages().uid_exists("N"));
    // A commit without an open transaction answers false.
    EXPECT_FALSE(db().commit());
}

// The stores share one connection: a transaction begun on the database holds
// what every store writes on this thread and keeps or drops it as one.
TEST_F(DatabaseTest, ATransactionSpansEveryStore) {
    struct Case {
        const char* target;
        bool keep;
    };
    for (const Case& c : {Case{"kept", true}, Case{"dropped", false}}) {
        SCOPED_TRACE(c.target);
        const std::string t = c.target;
        db().begin();
        ASSERT_GT(save(received(t, kNow, "uid-" + t)), 0);
        ASSERT_TRUE(db().settings().kv_put("key-" + t, "v"));
        // Together with the lines above, this makes one write in each of four stores inside the
        // same transaction.
        db().accounts().save_account("acct-" + t, kCategoryAccountMp, "name", "", "", 1);
        // Saving a message creates its conversation, visible inside the transaction before commit.
        EXPECT_TRUE(db().conversations().conversation_exists(t, kCategoryPrivate));
        if (c.keep) {
            EXPECT_TRUE(db().commit());
        } else {
            // Rolling back drops all four writes, as the checks below show.
            db().rollback();
        }
        std::string v;
        EXPECT_EQ(db().messages().uid_exists("uid-" + t), c.keep);
        EXPECT_EQ(db().conversations().conversation_exists(t, kCategoryPrivate), c.keep);
        EXPECT_EQ(db().settings().kv_get("key-" + t, &v), c.keep);
        EXPECT_EQ(db().accounts().account_exists("acct-" + t, kCategoryAccountMp), c.keep);
    }
}

// Four threads save 40 messages each, two threads per target, mixing reads and cuid requests on
// the one connection. The totals must show no lost writes and no repeated cuid.
TEST_F(DatabaseTest, OperationsFromSeveralThreadsShareTheConnection) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 40;
    std::vector<std::vector<int64_t>> cuids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string target = "peer" + std::to_string(t % 2);
            for (int i = 0; i < kPerThread; ++i) {
                // i = 0, 10, 20 and 30 save inside the thread's own transaction, four per thread.
                if (i % 10 == 0) {
                    db().begin();
                    save(received(target, kNow + i, "T" + std::to_string(t) + "-" + std::to_string(i)));
                    db().commit();
                } else {
                    save(received(target, kNow + i));
                }
                // All 160 values must differ, across both targets, as the set below checks.
                cuids[static_cast<size_t>(t)].push_back(db().messages().next_cuid(target, 1));
                db().conversations().list_conversations({1});
                db().messages().history(target, 1, {}, 0, 5, true);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ZCT_MESSAGE"), kThreads * kPerThread);
    // Every one of the 160 received messages is counted unread.
    EXPECT_EQ(db().conversations().total_unread({1}, true), kThreads * kPerThread);
    std::set<int64_t> unique;
    for (const auto& list : cuids) unique.insert(list.begin(), list.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST_F(DatabaseTest, UnsafeUserIdsAndLongPathsAreRefused) {
    // The last id is built with a length, so it keeps the embedded NUL that a C-string constructor
    // would cut off.
    const std::vector<std::string> users = {"", ".", "..", "../x", "a/b", "a\\b", "..\\..\\x", std::string("a\0b", 3)};
    for (const std::string& user : users) {
        SCOPED_TRACE(user);
        EXPECT_EQ(ImDatabase::user_directory(root_, "appkey", user), "");
        // Opening "me" before each try lets the check below show that a refused open leaves no
        // database open.
        ASSERT_TRUE(db().open(dir_, "appkey", "me"));
        log_.clear();
        EXPECT_FALSE(db().open(root_ + "appkey/" + user + "/", "appkey", user));
        EXPECT_FALSE(db().is_open()) << "the previous user's database stays usable";
        EXPECT_TRUE(log_.contains("P-reason-C;;;open_db;;;invalid user id"));
    }
    // Ids such as "." and ".." would otherwise have put a database file in these parent
    // directories.
    EXPECT_FALSE(fs::exists(root_ + "storage"));
    EXPECT_FALSE(fs::exists(root_ + "appkey/storage"));

    // Directory within 511 bytes, database path over 255: refused, not cut.
    EXPECT_EQ(ImDatabase::user_directory(root_, std::string(300, 'k'), std::string(300, 'v')), "");
    const std::string long_user(250, 'u');
    const std::string dir = ImDatabase::user_directory(root_, "appkey", long_user);
    ASSERT_FALSE(dir.empty());
    fs::create_directories(dir);
    EXPECT_FALSE(db().open(dir, "appkey", long_user));
    EXPECT_TRUE(log_.contains("P-reason-C;;;open_db;;;path too long:"));
    // The open was refused before anything was created in the directory.
    EXPECT_TRUE(fs::is_empty(dir));

    // A directory that does not exist: the engine cannot create the file.
    EXPECT_FALSE(db().open(root_ + "missing/me/", "appkey", "me"));
    // 14 is SQLite's SQLITE_CANTOPEN result code.
    EXPECT_TRUE(log_.contains("P-code-C;;;open_db;;;14"));
    EXPECT_FALSE(db().is_open());
}

TEST_F(DatabaseTest, StatementHelpers) {
    EXPECT_EQ(db().run("INSERT INTO ZCT_MAP(s_key,s_value) VALUES('a','1')"), SQLITE_DONE);
    EXPECT_EQ(db().run("INSERT INTO ZCT_MAP(s_key,s_value) VALUES('a','1')"), SQLITE_CONSTRAINT);
    // 19 in the log is SQLite's SQLITE_CONSTRAINT, the same code run returned.
    EXPECT_TRUE(log_.contains("P-more-C;;;step;;;19;;;"));
    EXPECT_NE(db().run("SELEC nonsense"), SQLITE_OK);
    // Bad SQL fails at prepare, which logs 1, SQLite's SQLITE_ERROR.
    EXPECT_TRUE(log_.contains("P-more-C;;;prepare_db;;;1;;;"));
    bool ok = false;
    EXPECT_EQ(db().read_integer("SELECT 41+1", &ok), 42);
    EXPECT_TRUE(ok);
    // With no row, read_integer returns 0 and sets ok to false.
    EXPECT_EQ(db().read_integer("SELECT 1 WHERE 0", &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(db().table_exists("ZCT_MAP"));
    EXPECT_FALSE(db().table_exists("zct_mi"));  // an index, not a table
    {
        // A statement is kept for the next prepare of its text, which gets
        // it back reset and without the old bindings.
        StoreConnection& conn = db().connection();
        // The lock is held while the connection is used directly, as the stores use it.
        StoreConnection::Lock lock(conn);
        // Stepping a null statement answers -1 rather than an SQLite code.
        EXPECT_EQ(conn.step(nullptr, false), -1);
        sqlite3_stmt* st = conn.prepare("SELECT ?");
        sqlite3_bind_int(st, 1, 7);
        ASSERT_EQ(conn.step(st, false), SQLITE_ROW);
        conn.finalize(st);
        sqlite3_stmt* again = conn.prepare("SELECT ?");
        // The cached statement comes back as the same pointer.
        EXPECT_EQ(again, st);
        ASSERT_EQ(conn.step(again, false), SQLITE_ROW);
        // The old binding of 7 is gone, so the parameter reads as NULL.
        EXPECT_EQ(sqlite3_column_type(again, 0), SQLITE_NULL);
        conn.finalize(again);
    }

    // After close, every helper answers as if empty: -1, an empty version string, -1 for save, no
    // history.
    db().close();
    EXPECT_EQ(db().run("SELECT 1"), -1);
    EXPECT_EQ(db().database_version(), "");
    EXPECT_EQ(save(received("peer", kNow)), -1);
    EXPECT_TRUE(db().messages().history("peer", 1, {}, 0, 20, true).empty());
}

// Per-message lookups are answered from an index, not by walking the
// conversation: the query plan names the index for each.
TEST_F(DatabaseTest, PerMessageLookupsUseAnIndex) {
    struct Case {
        const char* sql;
        const char* index;
    };
    // The mention query matches the WHERE of the partial index zct_mention. The uid lookup is on
    // extra_column5, which zct_uid covers.
    const Case cases[] = {
        {"SELECT id,content,read_status,receive_time,send_time,clazz_name,sender_id,extra_content,extra_column5,"
         "extra_column4,delete_time FROM ZCT_MESSAGE WHERE target_id=? AND category_id=? AND extra_column3=1 AND "
         "message_direction=1 ORDER BY send_time DESC LIMIT 10",
         "zct_mention"},
        {"SELECT 1 FROM ZCT_MESSAGE WHERE extra_column5=? LIMIT 1", "zct_uid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string details;
        {
            StoreConnection& conn = db().connection();
            StoreConnection::Lock lock(conn);
            // Each EXPLAIN QUERY PLAN row carries its detail text in column 3.
            sqlite3_stmt* st = conn.prepare(std::string("EXPLAIN QUERY PLAN ") + c.sql);
            ASSERT_NE(st, nullptr);
            while (conn.step(st, false) == SQLITE_ROW)
                details += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
            conn.finalize(st);
        }
        // Matching "INDEX name (" also accepts "COVERING INDEX". The trailing " (" keeps a longer
        // index name with the same prefix from matching.
        EXPECT_NE(details.find(std::string("INDEX ") + c.index + " ("), std::string::npos) << details;
    }
}

}  // namespace
}  // namespace ZeltCloud
