// A chat message sent end to end against the real per-user database: the
// stored row follows the outcome of the send.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "clock/clock.h"
#include "imlib/core/db_send_store.h"
#include "imlib/protocol/message_command.h"
#include "imlib/storage/im_database.h"
#include "tests/protocol/command_fakes.h"

namespace ZeltCloud {
namespace {

class DbSendStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable
        // buffer; a null return fails the test before the database is touched.
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelt-protocol-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        // The trailing slash matters because paths under this directory are built by plain
        // concatenation, as the batch test does with dir_ + "storage".
        dir_ = tmpl + "/";
        ASSERT_TRUE(db().open(dir_, "app", "me"));
        // Sends the commands' store calls to the real DbSendStore, so each outcome lands in a
        // database row rather than in a fake.
        host.store_override = &store_;
    }
    void TearDown() override {
        // The database is closed before its directory is removed. The live-command check then
        // requires every command a test took out of the channel to have been destroyed by this
        // point.
        db().close();
        std::filesystem::remove_all(dir_);
        EXPECT_EQ(CCommand::live_commands(), 0);
    }
    static ImDatabase& db() { return ImDatabase::instance(); }

    // Stores an outgoing row in the sending state and returns its id. The given time is used as
    // both send and receive time, so a failed send can report it back.
    int32_t save_sending(int64_t send_time) {
        MessageRecord r;
        r.target_id = "peer";
        r.category = 1;
        r.object_name = "ZC:TxtMsg";
        r.sender_id = "me";
        r.content = "hi";
        r.direction = kDirectionSent;
        r.send_status = kSendSending;
        r.send_time = send_time;
        r.receive_time = send_time;
        const int32_t id = db().messages().save_message(r, 0, false, true);
        db().messages().mark_sending(id);
        return id;
    }

    MessageRecord row(int32_t id) {
        MessageRecord r;
        EXPECT_TRUE(db().messages().get_message(id, &r));
        return r;
    }

    // Ties the outgoing message to the stored row through local_message_id, so the command's
    // outcome updates that row. Returns whether CCommand::start accepted the command.
    bool send(int32_t id, std::string content = "hi") {
        OutgoingMessage m;
        m.target_id = "peer";
        m.category = 1;
        m.send_mode = 3;
        m.object_name = "ZC:TxtMsg";
        m.content = std::move(content);
        m.local_message_id = id;
        return CCommand::start(std::make_unique<CMessageCommand>(std::move(m), &listener), &host);
    }

    ManualClock clock_{1700000005000LL};
    // This must be declared after clock_, because it takes clock_'s address while the fixture is
    // being built.
    ScopedClock scoped_{&clock_};
    std::string dir_;
    // The store is built over the database singleton before SetUp opens it.
    DbSendStore store_{ImDatabase::instance()};
    StoreOverrideHost host;
    RecordingPublishListener listener;
};

TEST_F(DbSendStoreTest, AcknowledgedMessageBecomesSentWithUidAndServerTime) {
    const int32_t id = save_sending(1700000004000LL);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(send(id));
    // The stored time travels as i10.
    const std::string& body = host.channel_.sent.back().payload;
    auto request = host.env->new_reader("UpStreamMessage", reinterpret_cast<const uint8_t*>(body.data()), body.size());
    EXPECT_EQ(request->get_int("i10"), 1700000004000LL);

    // std::exchange takes the command out of the captured frame and leaves null behind. The
    // command is then destroyed at the end of the test, which keeps TearDown's live count at zero.
    auto cmd = std::exchange(host.channel_.sent.back().command, nullptr);
    cmd->setExtra("uid-9", 0);
    // The uid is set first, then status 21502 arrives with the server date text. The row takes the
    // parsed 1700000004567 as its send_time, replacing the stored 1700000004000.
    cmd->result(21502, "1700000004567", 0, 0, "");
    const MessageRecord r = row(id);
    EXPECT_EQ(r.send_status, kSendSent);
    EXPECT_EQ(r.message_uid, "uid-9");
    EXPECT_EQ(r.send_time, 1700000004567LL);
    ASSERT_EQ(listener.results.size(), 1u);
    EXPECT_EQ(listener.results[0].value, 1700000004567LL);
}

TEST_F(DbSendStoreTest, UnansweredMessageBecomesFailedWithItsStoredTime) {
    const int32_t id = save_sending(1700000004000LL);
    ASSERT_TRUE(send(id));
    // A failure whose text is not a date: the row turns failed and the listener's value falls back
    // to the row's stored time.
    std::exchange(host.channel_.sent.back().command, nullptr)->result(30003, "response timeout", 0, 0, "");
    EXPECT_EQ(row(id).send_status, kSendFailed);
    ASSERT_EQ(listener.results.size(), 1u);
    EXPECT_EQ(listener.results[0].status, 30003);
    EXPECT_EQ(listener.results[0].value, 1700000004000LL);
}

// Acknowledgements finished inside one Batch are committed once, at its end,
// and nobody hears an outcome before it is durable: another connection still
// reads every row as sending and no listener was called until the Batch ends;
// then all rows are sent and the results arrive in order.
TEST_F(DbSendStoreTest, BatchCommitsItsAcknowledgementsTogetherThenReportsThem) {
    std::vector<int32_t> ids;
    std::vector<std::unique_ptr<ICallback>> commands;
    // Three rows are stored with times 1700000004000, 4001 and 4002. Each command is kept so it
    // can be answered later, inside the Batch.
    for (int i = 0; i < 3; ++i) {
        ids.push_back(save_sending(1700000004000LL + i));
        ASSERT_TRUE(send(ids.back()));
        commands.push_back(std::exchange(host.channel_.sent.back().command, nullptr));
    }
    sqlite3* reader = nullptr;
    // A second, independent connection on the same file sees only committed data. This is how the
    // test proves the Batch has not written anything yet.
    ASSERT_EQ(sqlite3_open((dir_ + "storage").c_str(), &reader), SQLITE_OK);
    auto sending_rows = [&] {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM ZCT_MESSAGE WHERE send_status=10", -1, &st, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
        const int n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    };
    ASSERT_EQ(sending_rows(), 3);
    {
        // The Batch commits and reports in its destructor at the closing brace. Until then the
        // listener stays silent and the other connection still counts three sending rows.
        DbSendStore::Batch batch(store_);
        for (int i = 0; i < 3; ++i) {
            commands[i]->setExtra("uid-" + std::to_string(i), 0);
            // Command 1 gets 30003 and fails; the others get 0. The date texts are "170000000500"
            // plus the index, so 1700000005000, 5001 and 5002.
            commands[i]->result(i == 1 ? 30003 : 0, "170000000500" + std::to_string(i), 0, 0, "");
        }
        EXPECT_TRUE(listener.results.empty());
        EXPECT_EQ(sending_rows(), 3);
    }
    EXPECT_EQ(sending_rows(), 0);
    sqlite3_close(reader);
    ASSERT_EQ(listener.results.size(), 3u);
    EXPECT_EQ(listener.results[0].value, 1700000005000LL);
    EXPECT_EQ(listener.results[1].status, 30003);
    // The failed one ignores its date text "1700000005001" and reports the stored 1700000004001.
    EXPECT_EQ(listener.results[1].value, 1700000004001LL);  // failed: its stored time
    EXPECT_EQ(listener.results[2].value, 1700000005002LL);
    EXPECT_EQ(row(ids[0]).send_status, kSendSent);
    EXPECT_EQ(row(ids[1]).send_status, kSendFailed);
    EXPECT_EQ(row(ids[2]).message_uid, "uid-2");
}

TEST_F(DbSendStoreTest, OversizedMessageDoesNotStaySending) {
    const int32_t id = save_sending(1700000004000LL);
    // Content of exactly kMaxContentBytes is refused by start. The row must still be settled as
    // failed and the listener told kResultContentTooLarge.
    EXPECT_FALSE(send(id, std::string(kMaxContentBytes, 'x')));
    EXPECT_EQ(row(id).send_status, kSendFailed);
    ASSERT_EQ(listener.results.size(), 1u);
    EXPECT_EQ(listener.results[0].status, kResultContentTooLarge);
}

}  // namespace
}  // namespace ZeltCloud
