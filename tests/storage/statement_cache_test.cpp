// The cache of prepared statements: what it hands back, and that every
// statement it lets go of is finalized (counted on the connection).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "imlib/storage/statement_cache.h"

namespace ZeltCloud {
namespace {

class StatementCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    void TearDown() override { EXPECT_EQ(sqlite3_close(db_), SQLITE_OK) << "a statement was not finalized"; }

    sqlite3_stmt* compile(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        return st;
    }
    int live_statements() {
        int n = 0;
        for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st)) ++n;
        return n;
    }

    sqlite3* db_ = nullptr;
};

TEST_F(StatementCacheTest, HandsBackKeptStatementsByTextAndFinalizesWhatItDrops) {
    StatementCache cache(2);
    EXPECT_EQ(cache.take("SELECT 1"), nullptr);

    sqlite3_stmt* one = compile("SELECT 1");
    cache.keep(one);
    EXPECT_EQ(cache.take("SELECT 2"), nullptr);
    EXPECT_EQ(cache.take("SELECT 1"), one);
    EXPECT_EQ(cache.take("SELECT 1"), nullptr) << "handed out twice";

    // A second statement of a text already kept is finalized.
    cache.keep(one);
    cache.keep(compile("SELECT 1"));
    EXPECT_EQ(live_statements(), 1);

    // Full: the statement kept longest ago goes; one taken and kept again is
    // the newest.
    cache.keep(compile("SELECT 2"));
    cache.keep(cache.take("SELECT 1"));
    cache.keep(compile("SELECT 3"));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(live_statements(), 2);
    EXPECT_EQ(cache.take("SELECT 2"), nullptr);
    sqlite3_stmt* again = cache.take("SELECT 1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sqlite3_step(again), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(again, 0), 1);
    sqlite3_reset(again);
    cache.keep(again);

    cache.clear();
    EXPECT_EQ(live_statements(), 0);
}

// A statement handed out belongs to its taker: clearing the cache leaves it
// alone, and a taker that finalizes it itself leaves no dangling entry behind,
// even when the engine gives its address to the next statement.
TEST_F(StatementCacheTest, StatementHandedOutStaysWithItsTaker) {
    StatementCache cache(2);
    sqlite3_stmt* one = compile("SELECT 1");
    cache.keep(one);
    ASSERT_EQ(cache.take("SELECT 1"), one);
    cache.clear();
    EXPECT_EQ(live_statements(), 1) << "a statement handed out was finalized by the cache";
    ASSERT_EQ(sqlite3_step(one), SQLITE_ROW);
    sqlite3_reset(one);
    cache.keep(one);
    EXPECT_EQ(cache.take("SELECT 1"), one);

    // The taker finalizes it; the statements made next may reuse its address.
    sqlite3_finalize(one);
    for (const char* sql : {"SELECT 2", "SELECT 1", "SELECT 3"}) cache.keep(compile(sql));
    EXPECT_EQ(live_statements(), 2);
    EXPECT_LE(cache.size(), 2u);
    for (const char* sql : {"SELECT 1", "SELECT 3"}) {
        SCOPED_TRACE(sql);
        sqlite3_stmt* st = cache.take(sql);
        ASSERT_NE(st, nullptr);
        EXPECT_STREQ(sqlite3_sql(st), sql);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        sqlite3_reset(st);
        cache.keep(st);
    }

    // A second statement of a text whose first is out is kept instead; the
    // first, when it comes back, is finalized.
    sqlite3_stmt* out = cache.take("SELECT 1");
    sqlite3_stmt* second = compile("SELECT 1");
    cache.keep(second);
    cache.keep(out);
    EXPECT_EQ(live_statements(), 2);
    EXPECT_EQ(cache.take("SELECT 1"), second);
    cache.keep(second);
    cache.clear();
    EXPECT_EQ(live_statements(), 0);
}

}  // namespace
}  // namespace ZeltCloud
