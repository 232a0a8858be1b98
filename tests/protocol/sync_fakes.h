// A fake of the client core behind the pulling commands: decodes with the
// shared DownStreamMessage mapping, as the client does, and records every
// intake, sync-state, chatroom and storage call in order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "imlib/protocol/down_stream_record.h"
#include "imlib/protocol/pb_writer.h"
#include "imlib/protocol/sync_host.h"
#include "tests/protocol/command_fakes.h"

namespace ZeltCloud {

// One deliver_chatroom_message call. `left` is the number of deliveries still to come in the same
// pull, and `earlier` is the flag the command passed.
struct ChatroomDelivery {
    MessageRecord record;
    int32_t left;
    bool earlier;
};

// Tests set the inputs (stored times, accepted_at, receipt, database_open, chatroom_times) before
// starting a command, then read the outputs from calls, batches and deliveries.
class FakeSyncHost : public ISyncHost {
public:
    // Both decode overrides use this one context, so inbox and chatroom records get the same
    // own-user id.
    DownStreamContext context{"me", nullptr};
    int64_t stored_inbox = 0;
    int64_t stored_sent = 0;
    // Returned by server_time_at_accept; the tests expect messages older than it to come out as
    // offline or earlier.
    int64_t accepted_at = 0;
    int64_t receipt = 0;
    // When false, begin_batch fails and records no "begin".
    bool database_open = true;
    // chatroom_sync_time reads it with operator[], so an unknown room reads as 0 and gets an
    // entry.
    std::map<std::string, int64_t> chatroom_times;

    // Every call in order, e.g. "begin", "round_done:400,1", "batch".
    std::vector<std::string> calls;
    std::vector<SyncBatch> batches;
    std::vector<ChatroomDelivery> deliveries;

    // Both decode paths delegate to the shared DownStreamMessage mapping instead of building
    // records by hand.
    bool decode_inbox_message(DownStreamFields&& m, MessageRecord* r, bool* inbox) override {
        return batch_record_from_fields(std::move(m), context, r, inbox);
    }
    bool decode_pulled_message(const PbReader& m, bool from_history, MessageRecord* r) override {
        return record_from_down_stream(m, context, from_history, r);
    }
    // Records no call, so reading the stored times never shows up in `calls`.
    void persisted_sync_times(int64_t* inbox, int64_t* sent) override {
        *inbox = stored_inbox;
        *sent = stored_sent;
    }
    // `more` is printed as 0 or 1, giving entries such as "round_done:400,1".
    void sync_round_done(int64_t time, bool more) override {
        calls.push_back("round_done:" + std::to_string(time) + "," + std::to_string(more ? 1 : 0));
    }
    // Pushes to both lists, so tests can check the batch's contents and its order relative to
    // round_done.
    void receive_batch(SyncBatch batch) override {
        calls.push_back("batch");
        batches.push_back(std::move(batch));
    }
    int64_t chatroom_sync_time(const std::string& id) override { return chatroom_times[id]; }
    // The last argument is ignored. The map is updated so a later pull reads the new time.
    void set_chatroom_sync_time(const std::string& id, int64_t time, uint64_t) override {
        calls.push_back("chrm_time:" + id + "," + std::to_string(time));
        chatroom_times[id] = time;
    }
    void chatroom_pull_completed(const std::string& id, uint64_t) override { calls.push_back("chrm_done:" + id); }
    void chatroom_pull_failed(const std::string& id, uint64_t) override { calls.push_back("chrm_failed:" + id); }
    void deliver_chatroom_message(const MessageRecord& r, int32_t left, bool earlier) override {
        calls.push_back("deliver");
        deliveries.push_back({r, left, earlier});
    }
    int64_t server_time_at_accept() override { return accepted_at; }
    // Only a successful begin is recorded; there is no rollback entry.
    bool begin_batch() override {
        if (!database_open) return false;
        calls.push_back("begin");
        return true;
    }
    void commit_batch() override { calls.push_back("commit"); }
    // Records the query, then returns the fixed `receipt`.
    int64_t receipt_time(const std::string& target, int32_t category) override {
        calls.push_back("receipt_time:" + target + "," + std::to_string(category));
        return receipt;
    }
    void apply_read_receipt(const std::string& target, int32_t category, int64_t time) override {
        calls.push_back("apply_receipt:" + target + "," + std::to_string(category) + "," + std::to_string(time));
    }
};

class SyncCommandHost : public FakeHost {
public:
    FakeSyncHost sync;
    bool has_sync = true;
    // has_sync false makes this return null, and the tests expect start to refuse with 33001.
    ISyncHost* sync_host() override { return has_sync ? &sync : nullptr; }
};

// One DownStreamMessage as the server would put it in a list.
struct ServerMessage {
    std::string from = "peer";
    // Default type 1; the tests use 3 for a group message and 4 for a chatroom message.
    int32_t type = 1;
    std::string group_id;  // set when not empty
    std::string classname = "ZC:TxtMsg";
    std::string content = "{\"content\":\"hi\"}";
    // WhenARoundEnds relies on this default of 1000 as the reported round time.
    int64_t data_time = 1000;
    int64_t status = 0;
    // The response test sets 1 and expects kDirectionSent.
    int32_t direction = -1;  // absent when negative
    std::string msg_id;      // set when not empty
};

// Optional fields are written only when set, so a decoded record can tell an absent groupId,
// direction or msgId from an empty one.
inline void fill_down_stream(PbWriter& w, const ServerMessage& m) {
    w.set_string("fromUserId", m.from);
    w.set_int("type", m.type);
    if (!m.group_id.empty()) w.set_string("groupId", m.group_id);
    w.set_string("classname", m.classname);
    w.set_string("content", m.content);
    w.set_int("dataTime", m.data_time);
    w.set_int("status", m.status);
    if (m.direction >= 0) w.set_int("direction", m.direction);
    if (!m.msg_id.empty()) w.set_string("msgId", m.msg_id);
}

// A HistoryMessagesO body.
inline std::string history_response(PbEnvironment& env, const std::vector<ServerMessage>& list,
                                    int64_t sync_time, int32_t has_msg) {
    std::unique_ptr<PbWriter> w = env.new_writer("HistoryMessagesO");
    // Each message becomes one nested "list" entry, in the order given.
    for (const ServerMessage& m : list) fill_down_stream(*w->nested("list"), m);
    w->set_int("syncTime", sync_time);
    w->set_int("hasMsg", has_msg);
    std::string out;
    w->serialize(&out);
    return out;
}

// The arguments of one HistoryMessageListener::messages call.
struct HistoryCall {
    std::vector<MessageRecord> records;
    int64_t sync_time;
    bool has_more;
};

class RecordingHistoryListener : public HistoryMessageListener {
public:
    std::vector<HistoryCall> calls;
    std::vector<int32_t> errors;
    // Copies `count` records into a vector so the test can inspect them after the call returns.
    void messages(MessageRecord* records, int32_t count, int64_t sync_time, bool has_more) override {
        calls.push_back({std::vector<MessageRecord>(records, records + count), sync_time, has_more});
    }
    void error(int32_t status) override { errors.push_back(status); }
};

// Keeps every (status, value) pair in call order.
class RecordingBizListener : public BizAckListener {
public:
    std::vector<std::pair<int32_t, int32_t>> results;
    void result(int32_t status, int32_t value) override { results.emplace_back(status, value); }
};

}  // namespace ZeltCloud
