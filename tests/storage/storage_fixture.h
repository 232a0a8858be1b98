// Test fixture of the per-user database: a fresh data root in the temp folder,
// a manual clock, a log collector, and the database opened for user "me".
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

struct CollectedLog : LogInfoListener {
    std::mutex mutex;
    std::vector<std::string> lines;
    void onLog(std::string line, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
    }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }
};

class StorageTest : public ::testing::Test {
protected:
    static constexpr int64_t kNow = 1700000000000LL;

    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelt-storage-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl + "/";
        set_clock(&clock_);
        set_log_config(2, &log_);
        dir_ = make_user_directory("me");
        ASSERT_TRUE(db().open(dir_, "appkey", "me"));
    }

    void TearDown() override {
        db().close();
        db().conversations().set_pull_accounts(false);
        db().messages().reset_cuid();
        set_log_config(0, nullptr);
        set_clock(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static ImDatabase& db() { return ImDatabase::instance(); }

    std::string make_user_directory(const std::string& user) {
        std::string dir = ImDatabase::user_directory(root_, "appkey", user);
        std::filesystem::create_directories(dir);
        return dir;
    }

    // First column of the first row of a query on the open database.
    int64_t scalar(const std::string& sql) {
        StoreConnection& conn = db().connection();
        StoreConnection::Lock lock(conn);
        sqlite3_stmt* st = conn.prepare(sql);
        EXPECT_NE(st, nullptr) << sql;
        int64_t v = -999;
        if (conn.step(st, false) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
        conn.finalize(st);
        return v;
    }

    std::string text(const std::string& sql) {
        StoreConnection& conn = db().connection();
        StoreConnection::Lock lock(conn);
        sqlite3_stmt* st = conn.prepare(sql);
        std::string v;
        if (conn.step(st, false) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
            v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        conn.finalize(st);
        return v;
    }

    // A received, counted message of a one-to-one conversation.
    static MessageRecord received(const std::string& target, int64_t send_time, const std::string& uid = "",
                                  int32_t category = kCategoryPrivate) {
        MessageRecord m;
        m.target_id = target;
        m.sender_id = target;
        m.category = category;
        m.object_name = "ZC:TxtMsg";
        m.content = "{\"content\":\"hi\"}";
        m.direction = kDirectionReceived;
        m.send_status = kSendSent;
        m.send_time = send_time;
        m.message_uid = uid;
        m.counts_unread = 1;
        m.persisted = 1;
        return m;
    }

    // A message this user sends from this device.
    static MessageRecord sent(const std::string& target, int64_t send_time, int64_t cuid = 0) {
        MessageRecord m = received(target, send_time);
        m.direction = kDirectionSent;
        m.sender_id = "me";
        m.send_status = kSendSending;
        m.counts_unread = 0;
        m.msg_cuid = cuid;
        return m;
    }

    int32_t save(const MessageRecord& m, bool from_history = false, bool local = false) {
        return db().messages().save_message(m, 0, from_history, local);
    }

    ManualClock clock_{kNow};
    CollectedLog log_;
    std::string root_;
    std::string dir_;
};

}  // namespace ZeltCloud
