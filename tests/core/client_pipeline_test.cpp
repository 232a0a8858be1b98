// The incoming pipeline without a server: packets put into the data queue as
// the channel would, sync responses handed to the batch intake as the sync
// command would, and the timer thread driven by the manual clock. No channel
// runs, so a sync that starts is seen by its request log line (the channel
// then refuses it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imlib/core/client.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/client_connection.h"
#include "clock/clock.h"
#include "imlib/core/sync_mark.h"
#include "imlib/net/data_queue.h"
#include "imlib/net/queue_event.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/protocol/sync_host.h"
#include "imlib/protocol/sync_times.h"
#include "imlib/storage/im_database.h"
#include "imlib/storage/storage_records.h"
#include "tests/core/client_test_support.h"
#include "tests/support/waitable_recorder.h"

namespace ZeltCloud {
namespace {

using std::chrono::milliseconds;
using testing_support::LogCapture;
using testing_support::TempDir;

// Base time in milliseconds: SetUp sets the manual clock's wall time to it, and every data_time,
// sync mark and request time in the tests is an offset from it, so expectations read as kStart +
// n.
constexpr int64_t kStart = 1700000000000LL;

// One onReceived call as recorded: a copy of the message and the `left` count that came with it.
struct Delivery {
    MessageRecord record;
    int32_t left;
};
// One onReceivedBatch call as recorded. The records are copied out of the pointer list so the
// assertions never depend on those pointers outliving the callback.
struct BatchDelivery {
    std::vector<MessageRecord> records;
    int32_t more;
    int32_t commands;
};

// Lives for the process: the client keeps listeners after a test.
class PipelineListener : public MessageListener,
                         public ExceptionListener,
                         public UserStatusListener,
                         public ZeltTest::WaitableRecorder {
public:
    PipelineListener() : WaitableRecorder(milliseconds(5000)) {}
    // Every callback changes the vectors only inside record(), the same path clear() takes, so all
    // updates go through the recorder that wait() is used with.
    void onReceivedBatch(const std::vector<MessageRecord*>& records, int32_t more, int32_t commands) override {
        BatchDelivery b{{}, more, commands};
        for (const MessageRecord* r : records) b.records.push_back(*r);
        record([&] { batches.push_back(std::move(b)); });
    }
    // Only the record and the `left` count are kept; the three trailing counts are ignored.
    void onReceived(const MessageRecord& r, int32_t left, int32_t, int32_t, int32_t) override {
        record([&] { received.push_back({r, left}); });
    }
    // Formatted as "code,subcode,text" so a whole exception can be compared with one string, e.g.
    // "31011,0," when the text is empty.
    void onException(int32_t code, int32_t subcode, const std::string& text) override {
        record([&] { exceptions.push_back(std::to_string(code) + "," + std::to_string(subcode) + "," + text); });
    }
    // Heartbeats are ignored so they never add entries that a size check could trip over.
    void onHeartbeat() override {}
    // Formatted as "name/id", e.g. "Bob/bob" in the status test.
    void onStatus(const std::string& name, const std::string& id) override {
        record([&] { statuses.push_back(name + "/" + id); });
    }
    // The listener is shared by every test in the process, so SetUp and each loop case call this
    // to drop what earlier pushes left behind.
    void clear() {
        record([&] {
            received.clear();
            batches.clear();
            exceptions.clear();
            statuses.clear();
        });
    }
    std::vector<Delivery> received;
    std::vector<BatchDelivery> batches;
    std::vector<std::string> exceptions;
    std::vector<std::string> statuses;
};

// Allocated once and never deleted: no static destructor can run at exit while the client still
// holds the pointer.
PipelineListener& listener() {
    static PipelineListener* l = new PipelineListener();
    return *l;
}

// One manual clock for the whole process, built the same way as the listener; SetUp puts its wall
// time back to kStart before every test.
ManualClock& shared_clock() {
    static ManualClock* c = new ManualClock(kStart);
    return *c;
}

// Big-endian: 0x1234 becomes the bytes 0x12 then 0x34.
void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}
// Two-byte length, then the bytes: "s_msg" becomes 00 05 followed by its five characters.
void put_string(std::string& out, const std::string& s) {
    put_u16(out, static_cast<uint16_t>(s.size()));
    out += s;
}

// A received frame as the channel reads it into the data queue.
void queue_packet(uint8_t header, const std::string& body) {
    // The body is copied whole and `received` set to its full size, so read_queue_event sees a
    // completely read packet. ASSERT_TRUE in this void helper returns only from the helper; the
    // calling test goes on, marked failed.
    auto packet = std::make_unique<LinkPacket>(header);
    packet->allocate(static_cast<uint32_t>(body.size()));
    std::memcpy(packet->data.get(), body.data(), body.size());
    packet->received = static_cast<uint32_t>(body.size());
    std::optional<QueueEvent> event = read_queue_event(std::move(packet));
    ASSERT_TRUE(event);
    ZCloudClient::data_queue().add(std::move(*event));
}

// A server PUBLISH as the channel hands it over.
void queue_publish(const std::string& method, const std::string& target, const std::string& payload,
                   uint16_t msg_id = 0, int qos = 0) {
    // Layout: eight zero bytes, four time bytes, method, target, two-byte message id, then the
    // payload running to the end.
    std::string body(8, '\0');
    body += std::string("\x65\x53\xf1\x00", 4);  // time
    put_string(body, method);
    put_string(body, target);
    put_u16(body, msg_id);
    body += payload;
    // qos goes into bits 1 and 2 of the header: qos 1 gives 0x32, qos 0 leaves 0x30.
    queue_packet(static_cast<uint8_t>(0x30 | (qos << 1)), body);
}

// A PUBACK with the dup flag: the server confirms an upstream message.
void queue_confirmation(uint16_t msg_id, uint32_t time_s, uint16_t millis, const std::string& uid) {
    // Layout: message id, four-byte seconds, two zero bytes, two-byte milliseconds, uid. The test
    // expects seconds 1700000100 with millis 5 to come back as send_time 1700000100005.
    std::string body;
    put_u16(body, msg_id);
    // Writes time_s big-endian, from the high byte (shift 24) down to the low byte.
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((time_s >> shift) & 0xff));
    put_u16(body, 0);
    put_u16(body, millis);
    put_string(body, uid);
    queue_packet(0x48, body);
}

// Defaults give a one-to-one text message from bob with category 1; the tests pass `type` to
// unread() as the category. Fields left empty, negative or zero are not written by down_stream.
struct ServerMessage {
    std::string from = "bob";
    int32_t type = 1;
    std::string group_id;
    std::string classname = "ZC:TxtMsg";
    std::string content = "{\"content\":\"hi\"}";
    int64_t data_time = kStart;
    int64_t status = 1;
    int32_t direction = -1;  // absent when negative
    std::string msg_id;
    int64_t sender_number = 0;  // i14 when not 0
};

class ClientPipelineTest : public ::testing::Test {
protected:
    // Each test gets a fresh client in its own temporary directory. The listeners are set before
    // check_user signs in alice. SyncTimes is reset last so times advanced by an earlier test's
    // synced() calls do not carry over.
    void SetUp() override {
        clock_.set_wall_ms(kStart);
        client_ = ZCloudClient::init("appkey", "app", "dev", dir_.path().c_str());
        // ASSERT in SetUp ends the test before any member is used on a null client.
        ASSERT_NE(client_, nullptr);
        ASSERT_TRUE(env_.register_csmsg());
        ZCloudClient::reg_msg("ZC:TxtMsg", 3);
        // ZC:CmdMsg is registered with 0 and listed by reg_cmd; the batch test expects such a
        // message delivered unstored (message_id 0) and counted in `commands`.
        ZCloudClient::reg_msg("ZC:CmdMsg", 0);
        ZCloudClient::reg_cmd({"ZC:CmdMsg"});
        ZCloudClient::set_msg_listener(&listener());
        ZCloudClient::set_exception_listener(&listener());
        ZCloudClient::set_subscribe_listener(&listener());
        listener().clear();
        ASSERT_TRUE(client_->check_user("alice"));
        SyncTimes::instance().reset();
    }

    // EXPECT rather than ASSERT: gtest's ASSERT macros return void and cannot be used in a
    // function returning a value. Optional fields are left out unless set, so absence paths are
    // tested too.
    std::string down_stream(const ServerMessage& m) {
        auto w = env_.new_writer("DownStreamMessage");
        w->set_string("fromUserId", m.from);
        w->set_int("type", m.type);
        if (!m.group_id.empty()) w->set_string("groupId", m.group_id);
        w->set_string("classname", m.classname);
        w->set_string("content", m.content);
        w->set_int("dataTime", m.data_time);
        w->set_int("status", m.status);
        if (m.direction >= 0) w->set_int("direction", m.direction);
        if (!m.msg_id.empty()) w->set_string("msgId", m.msg_id);
        if (m.sender_number != 0) w->set_int("i14", m.sender_number);
        std::string out;
        EXPECT_TRUE(w->serialize(&out));
        return out;
    }
    // `time` is what the s_ntf handling compares with the stored sync mark.
    std::string notify(int64_t type, int64_t time) {
        auto w = env_.new_writer("NotifyMsg");
        w->set_int("type", type);
        w->set_int("time", time);
        std::string out;
        EXPECT_TRUE(w->serialize(&out));
        return out;
    }
    // `session_flags` fills sessionId; for an unregistered class the recall case relies on a bit
    // of it, and every call here passes 0.
    std::string upstream(const std::string& classname, int64_t session_flags) {
        auto w = env_.new_writer("UpStreamMessage");
        w->set_int("sessionId", session_flags);
        w->set_string("classname", classname);
        w->set_string("content", "{\"content\":\"mine\"}");
        std::string out;
        EXPECT_TRUE(w->serialize(&out));
        return out;
    }
    // A synced record as the sync command decodes it.
    MessageRecord synced(const ServerMessage& m) {
        const std::string body = down_stream(m);
        auto reader = env_.new_reader("DownStreamMessage", reinterpret_cast<const uint8_t*>(body.data()), body.size());
        MessageRecord record;
        bool inbox = true;
        EXPECT_TRUE(client_->sync_host().decode_inbox_message(down_stream_fields(*reader), &record, &inbox));
        SyncTimes::instance().advance(inbox, record.send_time);
        return record;
    }
    // `threshold` travels as sync_option. A transaction is opened only when there are records and
    // begin_batch succeeds, so an empty batch never holds one.
    SyncBatch batch(std::vector<MessageRecord> records, int32_t has_msg, int32_t threshold = 0) {
        SyncBatch b;
        b.records = std::move(records);
        b.has_msg = has_msg;
        b.sync_option = threshold;
        b.transaction_open = !b.records.empty() && client_->sync_host().begin_batch();
        return b;
    }
    // Waits until the dispatch thread has handled everything queued so far.
    void drain() {
        ASSERT_TRUE(testing_support_wait([] { return ZCloudClient::data_queue().size() == 0; }));
        std::this_thread::sleep_for(milliseconds(30));
    }
    // Polls up to 2500 times at 2 ms, roughly five seconds, then calls done() once more so the
    // result reflects the final state.
    static bool testing_support_wait(const std::function<bool()>& done) {
        for (int i = 0; i < 2500 && !done(); ++i) std::this_thread::sleep_for(milliseconds(2));
        return done();
    }
    static size_t count_lines(const LogCapture& log, const std::string& prefix) { return log.count_prefix(prefix); }
    // Unread count of one conversation, keyed by target and category.
    int32_t unread(const std::string& target, int32_t category) {
        return ImDatabase::instance().conversations().unread_count(target, category);
    }

    // Members are initialized in declaration order: clock_ must come before scoped_, which takes
    // its address.
    ManualClock& clock_ = shared_clock();
    ScopedClock scoped_{&clock_};
    // Fresh directory per test, handed to init() in SetUp, so every test starts with an empty
    // database.
    TempDir dir_;
    PbEnvironment env_;
    ZCloudClient* client_ = nullptr;
};

TEST_F(ClientPipelineTest, PushedMessagesAreStoredUnderTheirConversationAndDeliveredOnce) {
    struct Case {
        ServerMessage message;
        const char* target;
        uint8_t direction;
        int32_t unread_after;
    };
    ServerMessage group;
    group.type = 3;
    group.group_id = "G";
    group.msg_id = "U1";
    ServerMessage single;
    single.msg_id = "U2";
    ServerMessage own;  // the signed-in user as sender: sent, never unread
    own.from = "alice";
    own.msg_id = "U3";
    // A group message is filed under its group id, a one-to-one message under the sender, and
    // alice's own message under "alice" as sent, leaving no unread.
    const Case cases[] = {{group, "G", kDirectionReceived, 1},
                          {single, "bob", kDirectionReceived, 1},
                          {own, "alice", kDirectionSent, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        listener().clear();
        // The target is empty; the conversation comes from the message body alone.
        queue_publish("s_msg", "", down_stream(c.message));
        ASSERT_TRUE(listener().wait([&] { return listener().received.size() == 1; }));
        const MessageRecord& r = listener().received[0].record;
        EXPECT_EQ(r.target_id, c.target);
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_GT(r.message_id, 0);
        MessageRecord row;
        ASSERT_TRUE(ImDatabase::instance().messages().get_message(r.message_id, &row));
        EXPECT_EQ(row.target_id, c.target);
        EXPECT_EQ(row.message_uid, c.message.msg_id);
        // The message type doubles as the conversation category: 3 for the group, 1 for the
        // others.
        EXPECT_EQ(unread(c.target, c.message.type), c.unread_after);

        // The same message pushed again is neither stored nor delivered.
        queue_publish("s_msg", "", down_stream(c.message));
        // No delivery is expected, so the test waits for the queue to be handled and then checks
        // the count did not grow.
        drain();
        EXPECT_EQ(listener().received.size(), 1u);
        EXPECT_EQ(unread(c.target, c.message.type), c.unread_after);
    }
    // Two messages that the sender's device numbered alike (same stored send
    // time) are still two messages.
    listener().clear();
    ServerMessage first, second;
    first.msg_id = "N1";
    second.msg_id = "N2";
    // Both get msg_cuid kStart - 5 via i14 but keep distinct msg_ids, and both must be stored and
    // delivered.
    first.sender_number = second.sender_number = kStart - 5;
    queue_publish("s_msg", "", down_stream(first));
    queue_publish("s_msg", "", down_stream(second));
    ASSERT_TRUE(listener().wait([&] { return listener().received.size() == 2; }));
    EXPECT_EQ(listener().received[1].record.message_uid, "N2");
    EXPECT_GT(listener().received[1].record.message_id, 0);
    EXPECT_EQ(listener().received[1].record.msg_cuid, kStart - 5);

    // A message that cannot be decoded is dropped.
    queue_publish("s_msg", "", "\xff\xff");
    drain();
    EXPECT_EQ(listener().received.size(), 2u);
}

TEST_F(ClientPipelineTest, PushAfterTheFirstSyncMovesTheSyncMark) {
    ServerMessage m;
    m.msg_id = "U9";
    m.data_time = kStart + 500;
    // The sync mark is only moved by a push once the first sync is marked done.
    client_->sync().set_first_sync_done(true);
    queue_publish("s_msg", "", down_stream(m));
    ASSERT_TRUE(listener().wait([&] { return listener().received.size() == 1; }));
    SyncMarks marks;
    ASSERT_TRUE(read_sync_marks(ImDatabase::instance(), "alice", &marks));
    // The mark takes the message's data_time, kStart + 500.
    EXPECT_EQ(marks.sync_time, kStart + 500);
    // last_sync_time is the manual clock's time in seconds, kStart / 1000, not the pushed
    // message's time: a push moves the mark without counting as a sync.
    EXPECT_EQ(client_->sync().status().last_sync_time, kStart / 1000);
}

TEST_F(ClientPipelineTest, BatchIntakeStoresCountsAndDeliversEachMessageOnce) {
    ImDatabase& db = ImDatabase::instance();
    ServerMessage old;
    old.msg_id = "A";
    old.data_time = kStart;
    // A batch with has_msg 0 reaches the listener with more = 1.
    client_->sync().receive_batch(batch({synced(old)}, 0));
    ASSERT_EQ(listener().batches.size(), 1u);
    EXPECT_EQ(listener().batches[0].more, 1);
    EXPECT_EQ(unread("bob", 1), 1);

    // The repeated message is dropped; two new ones, one mentioning the user,
    // raise the existing conversation's counters in one step.
    listener().clear();
    // Copies of `old` keep its sender and category, so all four land in bob's conversation.
    ServerMessage second = old, third = old, command = old;
    second.msg_id = "B";
    second.data_time = kStart + 1;
    third.msg_id = "C";
    third.data_time = kStart + 2;
    // Status bit 64 is what makes `third` count as a mention (mention_count 1 below).
    third.status = 1 | 64;
    third.content = "{\"content\":\"third\"}";
    command.msg_id = "D";
    command.data_time = kStart + 3;
    command.classname = "ZC:CmdMsg";
    SyncBatch b = batch({synced(old), synced(second), synced(third), synced(command)}, 0);
    // kStart equals the mark the first batch stored, so this batch is not taken as stale (compare
    // the stale-batch test).
    b.request_inbox_time = kStart;
    client_->sync().receive_batch(std::move(b));
    ASSERT_EQ(listener().batches.size(), 1u);
    const BatchDelivery& d = listener().batches[0];
    ASSERT_EQ(d.records.size(), 3u);
    EXPECT_EQ(d.records[0].message_uid, "B");
    EXPECT_EQ(d.records[1].message_uid, "C");
    EXPECT_EQ(d.records[2].message_id, 0);  // command type: not stored
    // Each stored row holds its own message's texts.
    for (int i = 0; i < 2; ++i) {
        MessageRecord row;
        ASSERT_TRUE(db.messages().get_message(d.records[i].message_id, &row));
        EXPECT_EQ(row.message_uid, d.records[i].message_uid);
        EXPECT_EQ(row.content, i == 0 ? second.content : third.content);
        EXPECT_EQ(row.sender_id, "bob");
    }
    EXPECT_EQ(d.more, 1);
    EXPECT_EQ(d.commands, 1);
    // 1 from the first batch plus B and C; A is a repeat and the command is neither stored nor
    // counted.
    EXPECT_EQ(unread("bob", 1), 3);
    ConversationRecord conversation;
    ASSERT_TRUE(db.conversations().get_conversation("bob", 1, &conversation));
    EXPECT_EQ(conversation.mention_count, 1);
    // The latest message is C: the command's later time does not make it latest, since it has no
    // row.
    EXPECT_EQ(conversation.latest_message_id, d.records[1].message_id);
    SyncMarks marks;
    ASSERT_TRUE(read_sync_marks(db, "alice", &marks));
    // The mark still moves to the command's time, kStart + 3.
    EXPECT_EQ(marks.sync_time, kStart + 3);
    // Still false: both batches so far carried has_msg 0.
    EXPECT_FALSE(client_->sync().status().first_sync_done);

    // An empty answer: delivered as (0, 0) unless the timer asked for it.
    listener().clear();
    // Empty and non-periodic with has_msg 1: delivered as (0, 0) and marks the first sync done.
    // The periodic one after it reaches no listener.
    client_->sync().receive_batch(batch({}, 1));
    SyncBatch periodic = batch({}, 1);
    periodic.periodic = true;
    client_->sync().receive_batch(std::move(periodic));
    ASSERT_EQ(listener().batches.size(), 1u);
    EXPECT_TRUE(listener().batches[0].records.empty());
    EXPECT_EQ(listener().batches[0].more, 0);
    EXPECT_TRUE(client_->sync().status().first_sync_done);
}

// A batch that could not be stored is neither kept nor shown; the exception
// listener hears 33002 with the engine's code, the sync times go back to the
// stored marks, and once storage works the batch fetched again is stored once.
// Ways storing can fail, each with what makes it fail and what mends it.
struct StorageFault {
    // Label shown by SCOPED_TRACE.
    const char* fault;
    std::vector<std::string> break_sql;  // makes storing fail
    std::vector<std::string> mend_sql;   // makes it work again
    // Expected as the subcode of the 33002 exception.
    int engine_code;
};

// Shared by the batch and push failure tests. Deferred foreign keys are checked only at commit, so
// in the first case each insert succeeds and the whole transaction fails when it commits.
// max_page_count cannot go below the current size, so setting it to 1 freezes the file as it is
// and any write needing a new page fails with SQLITE_FULL.
const std::vector<StorageFault>& storage_faults() {
    static const std::vector<StorageFault> faults = {
        // The commit fails: every stored message leaves a broken deferred
        // foreign key behind.
        {"commit",
         {"PRAGMA foreign_keys=ON", "CREATE TABLE parent(id INTEGER PRIMARY KEY)",
          "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)",
          "CREATE TRIGGER orphan AFTER INSERT ON ZCT_MESSAGE BEGIN INSERT INTO child VALUES(-1); END"},
         {"DROP TRIGGER orphan"},
         SQLITE_CONSTRAINT},
        // The disk is full: the file may not grow by a single page.
        {"disk full", {"PRAGMA max_page_count=1"}, {"PRAGMA max_page_count=1073741823"}, SQLITE_FULL},
    };
    return faults;
}

void run_all(const std::vector<std::string>& sql_list) {
    for (const std::string& sql : sql_list) {
        const int rc = ImDatabase::instance().run(sql);
        ASSERT_TRUE(rc == SQLITE_DONE || rc == SQLITE_ROW) << sql;
    }
}

TEST_F(ClientPipelineTest, BatchThatCannotBeStoredIsNotDeliveredAndIsFetchedAgain) {
    ImDatabase& db = ImDatabase::instance();
    int n = 0;
    for (const StorageFault& c : storage_faults()) {
        SCOPED_TRACE(c.fault);
        // Case n starts at kStart + 1000n, so each case's times lie past the marks the previous
        // case stored; the uids carry n too, since both cases share one database.
        const int64_t base = kStart + 1000 * ++n;
        ServerMessage first;
        first.msg_id = "F1-" + std::to_string(n);
        first.data_time = base;
        // A first batch that stores fine sets the mark to `base`.
        client_->sync().receive_batch(batch({synced(first)}, 0));
        ASSERT_TRUE(db.messages().uid_exists(first.msg_id));

        run_all(c.break_sql);
        ServerMessage lost, sent;
        lost.msg_id = "F2-" + std::to_string(n);
        lost.data_time = base + 20;
        lost.content = "{\"content\":\"" + std::string(6000, 'x') + "\"}";  // needs new pages
        sent.msg_id = "F3-" + std::to_string(n);
        // Direction 1 makes `sent` alice's own copy, so the failing batch touches both the inbox
        // and the sent side.
        sent.direction = 1;
        sent.data_time = base + 30;
        listener().clear();
        client_->sync().receive_batch(batch({synced(lost), synced(sent)}, 0));
        EXPECT_TRUE(listener().batches.empty()) << "a batch not stored was delivered";
        ASSERT_EQ(listener().exceptions.size(), 1u);
        EXPECT_EQ(listener().exceptions[0], "33002," + std::to_string(c.engine_code) + ",storage failed");
        // Both SyncTimes values read 0 after the failure, although synced() advanced them for this
        // batch.
        EXPECT_EQ(SyncTimes::instance().inbox(), 0);
        EXPECT_EQ(SyncTimes::instance().sent(), 0);
        EXPECT_FALSE(db.messages().uid_exists(lost.msg_id));
        EXPECT_TRUE(client_->sync().status().halted);
        SyncMarks marks;
        ASSERT_TRUE(read_sync_marks(db, "alice", &marks));
        // The mark is still `base`, as left by the first batch of this case.
        EXPECT_EQ(marks.sync_time, base);

        // Storage works again; the next sync asks from the stored marks and
        // gets the same messages: stored and delivered once.
        run_all(c.mend_sql);
        listener().clear();
        // Asked from the stored marks, so the refetch is not stale and both records are stored and
        // delivered.
        SyncBatch again = batch({synced(lost), synced(sent)}, 1);
        again.request_inbox_time = marks.sync_time;
        again.request_sent_time = marks.send_time;
        client_->sync().receive_batch(std::move(again));
        ASSERT_EQ(listener().batches.size(), 1u);
        EXPECT_EQ(listener().batches[0].records.size(), 2u);
        EXPECT_TRUE(db.messages().uid_exists(lost.msg_id));
        EXPECT_TRUE(listener().exceptions.empty());
    }
}

// A pushed message is stored before it is shown: one that cannot be stored
// is not shown, leaves the sync mark where it was, and comes again with the
// next sync once storage works.
TEST_F(ClientPipelineTest, PushedMessageThatCannotBeStoredIsNotDeliveredAndIsFetchedAgain) {
    ImDatabase& db = ImDatabase::instance();
    // Pushes only move the mark once the first sync is done (see the push-moves-mark test).
    client_->sync().set_first_sync_done(true);
    int n = 0;
    for (const StorageFault& c : storage_faults()) {
        SCOPED_TRACE(c.fault);
        const int64_t base = kStart + 1000 * ++n;
        // The previous case leaves sync halted; each case starts unhalted.
        client_->sync().set_halted(false);
        ServerMessage first;
        first.msg_id = "P1-" + std::to_string(n);
        first.data_time = base;
        listener().clear();
        queue_publish("s_msg", "", down_stream(first));
        ASSERT_TRUE(listener().wait([&] { return listener().received.size() == 1; }));
        SyncMarks marks;
        ASSERT_TRUE(read_sync_marks(db, "alice", &marks));
        ASSERT_EQ(marks.sync_time, base);

        run_all(c.break_sql);
        ServerMessage lost;
        lost.msg_id = "P2-" + std::to_string(n);
        lost.data_time = base + 20;
        lost.content = "{\"content\":\"" + std::string(6000, 'x') + "\"}";  // needs new pages
        listener().clear();
        queue_publish("s_msg", "", down_stream(lost));
        // Waits for the exception, then drains so a late delivery would still be seen.
        ASSERT_TRUE(listener().wait([&] { return !listener().exceptions.empty(); }));
        drain();
        EXPECT_TRUE(listener().received.empty()) << "a message not stored was delivered";
        ASSERT_EQ(listener().exceptions.size(), 1u);
        EXPECT_EQ(listener().exceptions[0], "33002," + std::to_string(c.engine_code) + ",storage failed");
        EXPECT_FALSE(db.messages().uid_exists(lost.msg_id));
        // The failed push halts sync as a failed batch does.
        EXPECT_TRUE(client_->sync().status().halted);
        ASSERT_TRUE(read_sync_marks(db, "alice", &marks));
        EXPECT_EQ(marks.sync_time, base);

        // Storage works again: the next sync asks from the mark and gets the
        // message, which is stored and delivered once.
        run_all(c.mend_sql);
        listener().clear();
        SyncTimes::instance().reset();
        // has_msg 1, asked from the mark the failure left in place.
        SyncBatch again = batch({synced(lost)}, 1);
        again.request_inbox_time = marks.sync_time;
        again.request_sent_time = marks.send_time;
        client_->sync().receive_batch(std::move(again));
        ASSERT_EQ(listener().batches.size(), 1u);
        ASSERT_EQ(listener().batches[0].records.size(), 1u);
        EXPECT_EQ(listener().batches[0].records[0].message_uid, lost.msg_id);
        EXPECT_TRUE(db.messages().uid_exists(lost.msg_id));
        EXPECT_TRUE(listener().exceptions.empty());
    }
}

// An answer to a request that left before a batch failed asks past the
// stored marks: it is dropped too, or the marks would pass the lost batch.
TEST_F(ClientPipelineTest, BatchAskedForPastTheStoredMarksIsDropped) {
    ImDatabase& db = ImDatabase::instance();
    ServerMessage later;
    later.msg_id = "L1";
    later.data_time = kStart + 50;
    // has_msg 1 and a request time past anything stored: the batch is dropped.
    SyncBatch stale = batch({synced(later)}, 1);
    stale.request_inbox_time = kStart + 40;  // nothing stored reaches it
    LogCapture log;
    client_->sync().receive_batch(std::move(stale));
    // The log line carries the requested inbox and sent times; the sent one was left unset and
    // shows as 0.
    EXPECT_TRUE(log.has("P-reason-C;;;sync_msg;;;stale batch:" + std::to_string(kStart + 40) + ",0"));
    EXPECT_TRUE(listener().batches.empty());
    EXPECT_TRUE(listener().exceptions.empty());
    EXPECT_FALSE(db.messages().uid_exists("L1"));
    // SyncTimes reads 0 again, although synced() advanced it for L1.
    EXPECT_EQ(SyncTimes::instance().inbox(), 0);
    EXPECT_TRUE(client_->sync().status().halted);
}

TEST_F(ClientPipelineTest, OwnCopyFromTheSyncConfirmsTheStoredRow) {
    ImDatabase& db = ImDatabase::instance();
    MessageRecord mine;
    mine.target_id = "bob";
    mine.category = 1;
    mine.object_name = "ZC:TxtMsg";
    mine.sender_id = "alice";
    mine.direction = kDirectionSent;
    mine.send_status = kSendFailed;  // its acknowledgement was lost
    mine.send_time = kStart - 500;
    // The server copy is matched on the stored send_time (kStart - 500), not on this msg_cuid,
    // which differs.
    mine.msg_cuid = 77;
    const int32_t id = db.messages().save_message(mine, 0, false, true);
    ASSERT_GT(id, 0);

    // The server's copy: sent from this account, echoing the stored send time.
    ServerMessage echo;
    // Direction 1 marks the copy as sent from this account.
    echo.direction = 1;
    echo.msg_id = "S1";
    echo.data_time = kStart + 9;
    MessageRecord record = synced(echo);
    record.msg_cuid = kStart - 500;
    ServerMessage other;  // a received message with the same number stays
    other.msg_id = "S2";
    MessageRecord received = synced(other);
    received.msg_cuid = kStart - 500;
    // The own copy updates the stored row and is not delivered; only S2 reaches the listener,
    // although it carries the same number.
    client_->sync().receive_batch(batch({record, received}, 1));
    ASSERT_EQ(listener().batches.size(), 1u);
    ASSERT_EQ(listener().batches[0].records.size(), 1u);
    EXPECT_EQ(listener().batches[0].records[0].message_uid, "S2");
    MessageRecord row;
    ASSERT_TRUE(db.messages().get_message(id, &row));
    EXPECT_EQ(row.send_status, kSendSent);
    EXPECT_EQ(row.message_uid, "S1");
    EXPECT_EQ(row.send_time, kStart + 9);
    SyncMarks marks;
    ASSERT_TRUE(read_sync_marks(db, "alice", &marks));
    // The own copy moves the send mark to its time, kStart + 9.
    EXPECT_EQ(marks.send_time, kStart + 9);
}

TEST_F(ClientPipelineTest, GroupTallyTrimsOnlyAtTheThreshold) {
    ImDatabase& db = ImDatabase::instance();
    struct Case {
        int32_t threshold;
        size_t left;
    };
    // Three earlier messages, then a sync of two more: with threshold 2 the
    // earlier ones go, with 0 nothing is counted or deleted.
    const Case cases[] = {{0, 5}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        // One group per threshold, so the cases do not count each other's messages.
        const std::string group = "G" + std::to_string(c.threshold);
        for (int i = 0; i < 3; ++i) {
            MessageRecord r;
            r.target_id = group;
            r.category = 3;
            r.object_name = "ZC:TxtMsg";
            r.sender_id = "bob";
            r.direction = kDirectionReceived;
            // Times before kStart, so the three earlier messages are older than the two synced
            // ones.
            r.send_time = kStart - 1000 + i;
            r.message_uid = group + "-old" + std::to_string(i);
            ASSERT_GT(db.messages().save_message(r, 0, false, false), 0);
        }
        std::vector<MessageRecord> records;
        for (int i = 0; i < 2; ++i) {
            ServerMessage m;
            m.type = 3;
            m.group_id = group;
            m.msg_id = group + "-new" + std::to_string(i);
            m.data_time = kStart + i;
            records.push_back(synced(m));
        }
        client_->sync().receive_batch(batch(records, 0, c.threshold));
        // The closing empty batch carries the same threshold; the count is checked only after it.
        client_->sync().receive_batch(batch({}, 1, c.threshold));
        // A limit of 100 is enough to return all five rows if none were trimmed.
        EXPECT_EQ(db.messages().history(group, 3, {}, 0, 100, true).size(), c.left);
    }
}

TEST_F(ClientPipelineTest, NotificationsStartOneSyncAtATime) {
    LogCapture log;
    const std::string request = "P-reason-C;;;sync_msg;;;sync:";
    // Stores kStart as alice's sync mark, the value notifications are compared with.
    update_sync_mark(ImDatabase::instance(), "alice", kStart, true);

    // Not later than the sync mark: nothing.
    queue_publish("s_ntf", "", notify(1, kStart));
    drain();
    EXPECT_TRUE(log.has("P-reason-C;;;ntf_pull;;;time:" + std::to_string(kStart) + ",sync:" + std::to_string(kStart)));
    EXPECT_EQ(count_lines(log, request), 0u);

    // Later: one sync. Without a channel it stays "in progress".
    queue_publish("s_ntf", "", notify(1, kStart + 10));
    drain();
    EXPECT_EQ(count_lines(log, request), 1u);
    // With no channel the request never completes, so the sync stays in progress.
    EXPECT_TRUE(client_->sync().status().in_progress);

    // While it runs, two more notifications wait for it to end; then exactly
    // one more sync follows.
    queue_publish("s_ntf", "", notify(1, kStart + 20));
    queue_publish("s_ntf", "", notify(1, kStart + 30));
    drain();
    EXPECT_EQ(count_lines(log, request), 1u);
    // The round ends short of kStart + 30, the latest notified time, so the two waiting
    // notifications start exactly one more sync.
    client_->sync_host().sync_round_done(kStart + 10, false);
    EXPECT_EQ(count_lines(log, request), 2u);
    // This round reaches kStart + 30, so nothing more starts.
    client_->sync_host().sync_round_done(kStart + 30, false);
    EXPECT_EQ(count_lines(log, request), 2u);
    // A round that says there is more goes on at once.
    client_->sync_host().sync_round_done(kStart + 30, true);
    EXPECT_EQ(count_lines(log, request), 3u);
}

TEST_F(ClientPipelineTest, TimerSyncsAfter180SecondsOnlyWhileConnected) {
    LogCapture log;
    const std::string request = "P-reason-C;;;sync_msg;;;sync:";
    // Measured from now, in seconds.
    client_->sync().set_last_sync_time(clock_.now_s());
    client_->connection().set_connected(false);
    // 181 s would pass the threshold, but with no connection no request is logged; the sleep gives
    // the timer thread time to act.
    clock_.advance(181000);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(count_lines(log, request), 0u);

    client_->sync().set_last_sync_time(clock_.now_s());
    client_->connection().set_connected(true);
    // Exactly 180 s is not more than 180 s, so still no request.
    clock_.advance(180000);  // not more than 180 s yet
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(count_lines(log, request), 0u);
    // Now 181 s have passed while connected: one request, and last_sync_time moves to the clock's
    // current seconds.
    clock_.advance(1000);
    ASSERT_TRUE(testing_support_wait([&] { return count_lines(log, request) == 1; }));
    EXPECT_EQ(client_->sync().status().last_sync_time, clock_.now_s());
    client_->connection().set_connected(false);
}

TEST_F(ClientPipelineTest, UpstreamMessagesAreParkedUntilConfirmed) {
    ImDatabase& db = ImDatabase::instance();
    client_->sync().set_first_sync_done(true);
    // Before the first sync finished nothing is stored.
    client_->sync().set_first_sync_done(false);
    // qos 1 with message id 5, before the first sync is done: no row is written.
    queue_publish("ppMsg", "bob", upstream("ZC:TxtMsg", 0), 5, 1);
    drain();
    EXPECT_TRUE(db.messages().history("bob", 1, {}, 0, 10, true).empty());
    client_->sync().set_first_sync_done(true);

    // qos 1 with a message id: stored as sent, parked, delivered on confirmation.
    queue_publish("ppMsg", "bob", upstream("ZC:TxtMsg", 0), 7, 1);
    drain();
    EXPECT_TRUE(listener().received.empty());
    std::vector<MessageRecord> rows = db.messages().history("bob", 1, {}, 0, 10, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].direction, kDirectionSent);
    // No message waits under id 99, so this confirmation changes nothing.
    queue_confirmation(99, 1700000100, 5, "X");  // nothing parked under 99
    // Confirmation for id 7: 1700000100 s plus 5 ms becomes send time 1700000100005 on the
    // delivered record, the row and the send mark.
    queue_confirmation(7, 1700000100, 5, "UP-7");
    ASSERT_TRUE(listener().wait([&] { return listener().received.size() == 1; }));
    EXPECT_EQ(listener().received[0].record.message_uid, "UP-7");
    EXPECT_EQ(listener().received[0].record.send_time, 1700000100005LL);
    MessageRecord row;
    ASSERT_TRUE(db.messages().get_message(rows[0].message_id, &row));
    EXPECT_EQ(row.send_status, kSendSent);
    EXPECT_EQ(row.message_uid, "UP-7");
    EXPECT_EQ(row.send_time, 1700000100005LL);
    SyncMarks marks;
    ASSERT_TRUE(read_sync_marks(db, "alice", &marks));
    EXPECT_EQ(marks.send_time, 1700000100005LL);

    // A confirmation with time 0 removes the parked message's row.
    queue_publish("pgMsg", "G", upstream("ZC:TxtMsg", 0), 8, 1);
    drain();
    ASSERT_EQ(db.messages().history("G", 3, {}, 0, 10, true).size(), 1u);
    // Time 0 deletes the waiting row, and nothing is delivered (received stays at 1).
    queue_confirmation(8, 0, 0, "");
    drain();
    EXPECT_TRUE(db.messages().history("G", 3, {}, 0, 10, true).empty());
    EXPECT_EQ(listener().received.size(), 1u);

    // A recall is delivered at once even with qos 1; an unregistered type
    // follows the sessionId's stored bit.
    queue_publish("recallMsg", "bob", upstream("ZC:RcNtf", 0), 9, 1);
    ASSERT_TRUE(listener().wait([&] { return listener().received.size() == 2; }));
    EXPECT_EQ(listener().received[1].record.message_id, 0);
    EXPECT_EQ(listener().received[1].record.category, 1);
}

TEST_F(ClientPipelineTest, StatusPushAndServerDisconnectReachTheirListeners) {
    auto w = env_.new_writer("UserInfo");
    w->set_string("userId", "bob");
    w->set_string("userName", "Bob");
    std::string info;
    ASSERT_TRUE(w->serialize(&info));
    // A UserInfo push reaches onStatus as (userName, userId).
    queue_publish("s_stat", "", info);
    ASSERT_TRUE(listener().wait([&] { return listener().statuses.size() == 1; }));
    EXPECT_EQ(listener().statuses[0], "Bob/bob");

    const struct {
        uint16_t reason;
        const char* expected;
    } cases[] = {{1, "31010,0,kicked"}, {2, "31011,0,"}};
    for (const auto& c : cases) {
        listener().clear();
        std::string body;
        put_u16(body, c.reason);
        put_string(body, "kicked");
        // The frame body is a two-byte reason, then a length-prefixed text.
        queue_packet(0xE0, body);
        ASSERT_TRUE(listener().wait([&] { return listener().exceptions.size() == 1; }));
        EXPECT_EQ(listener().exceptions[0], c.expected);
    }
    listener().clear();
    std::string other;
    put_u16(other, 3);
    put_string(other, "x");
    // Reason 3 maps to neither case: nothing reaches the exception listener.
    queue_packet(0xE0, other);
    drain();
    EXPECT_TRUE(listener().exceptions.empty());
}

// Counts message deliveries and records every error status, in order.
struct HistoryRecord : HistoryMessageListener {
    std::vector<int32_t> errors;
    int calls = 0;
    void messages(MessageRecord*, int32_t, int64_t, bool) override { ++calls; }
    void error(int32_t status) override { errors.push_back(status); }
};
// Records the status of each result callback, in order.
struct BizRecord : BizAckListener {
    std::vector<int32_t> results;
    void result(int32_t status, int32_t) override { results.push_back(status); }
};

TEST_F(ClientPipelineTest, HistoryEntryPointGuards) {
    LogCapture log;
    // A null listener is refused and logged at level 1; his_msg also returns false.
    EXPECT_FALSE(ZCloudClient::his_msg("bob", 1, 0, 10, 0, nullptr));
    EXPECT_EQ(log.level_of("P-reason-C;;;his_msg;;;listener NULL"), 1);
    ZCloudClient::clean_his_msg("bob", 1, 0, nullptr);
    EXPECT_EQ(log.level_of("P-reason-C;;;clean_his_msg;;;listener NULL"), 1);
    ZCloudClient::chrm_his_msg("room", 0, 10, 0, nullptr);
    EXPECT_EQ(log.level_of("P-reason-C;;;chrm_his_msg;;;listener NULL"), 1);

    const std::string long_id(65, 'x');
    HistoryRecord history;
    // A 65-character id is refused with 33003.
    EXPECT_FALSE(ZCloudClient::his_msg(long_id.c_str(), 1, 0, 10, 0, &history));
    // Category 4 has no history topic, so 33003 as well.
    EXPECT_FALSE(ZCloudClient::his_msg("bob", 4, 0, 10, 0, &history));  // no history topic
    BizRecord clean;
    ZCloudClient::clean_his_msg("", 1, 0, &clean);
    ZCloudClient::clean_his_msg("bob", 7, 0, &clean);  // no clean topic
    HistoryRecord chatroom;
    const struct {
        const char* id;
        int64_t time;
        int32_t count;
    } refused[] = {{"", 0, 10}, {"room", -1, 10}, {"room", 0, 0}};
    // An empty id, a negative time and a zero count are each refused with 33003.
    for (const auto& c : refused) ZCloudClient::chrm_his_msg(c.id, c.time, c.count, 0, &chatroom);
    EXPECT_EQ(history.errors, (std::vector<int32_t>{33003, 33003}));
    EXPECT_EQ(clean.results, (std::vector<int32_t>{33003, 33003}));
    EXPECT_EQ(chatroom.errors, (std::vector<int32_t>{33003, 33003, 33003}));
    // Started without a channel: refused by it, reported once.
    HistoryRecord started;
    // Accepted by the entry point, so it returns true; with no channel the request is then refused
    // and reported once as 30001.
    EXPECT_TRUE(ZCloudClient::his_msg("bob", 1, 0, 10, 0, &started));
    EXPECT_EQ(started.errors, (std::vector<int32_t>{30001}));
}

// Runs without the fixture, so init() is not called in this test. his_msg and chrm_his_msg both
// report 33001 to the same history listener, which gives two entries.
TEST(ClientPipelineUninitialisedTest, HistoryEntryPointsNeedTheClient) {
    HistoryRecord history;
    BizRecord clean;
    EXPECT_FALSE(ZCloudClient::his_msg("bob", 1, 0, 10, 0, &history));
    ZCloudClient::clean_his_msg("bob", 1, 0, &clean);
    ZCloudClient::chrm_his_msg("room", 0, 10, 0, &history);
    EXPECT_EQ(history.errors, (std::vector<int32_t>{33001, 33001}));
    EXPECT_EQ(clean.results, (std::vector<int32_t>{33001}));
}

}  // namespace
}  // namespace ZeltCloud
