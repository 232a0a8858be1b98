// ISyncHost: what the pulling commands (inbox sync, chatroom pull, remote and
// chatroom history) need of the client core: turning a DownStreamMessage into
// a MessageRecord with the client's registries and storage, the batch intake,
// the sync and chatroom-queue state, and storage transactions. The client core
// implements it; tests plug in fakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imlib/base/types.h"
#include "imlib/protocol/down_stream_record.h"

namespace ZeltCloud {

class PbReader;

// One decoded inbox sync response, handed to the batch intake.
struct SyncBatch {
    // Decoded in list order; `offline` is set on records older than the
    // server time at connection acceptance.
    std::vector<MessageRecord> records;
    int64_t request_inbox_time = 0;  // syncTime of the request
    int64_t request_sent_time = 0;   // syncSend of the request
    int64_t response_sync_time = 0;  // syncTime of the response
    int32_t has_msg = 0;             // hasMsg of the response (1: nothing more on the server)
    int32_t sync_option = 0;         // group trim threshold
    bool periodic = false;           // requested by the client's timer
    // True when the command opened a storage transaction (begin_batch) that
    // the intake must commit; false for an empty list.
    bool transaction_open = false;
};

class ISyncHost {
public:
    virtual ~ISyncHost() = default;

    // ---- decoding ---------------------------------------------------------

    // Batch decode of an inbox message (never saves); its texts move into the
    // record. *inbox is true when the message belongs to the inbox, false
    // when the user sent it from another device. False when no record could
    // be made (send_time is still read).
    virtual bool decode_inbox_message(DownStreamFields&& message, MessageRecord* record, bool* inbox) = 0;
    // Single-message decode, as history (from_history) or as a chatroom pull;
    // stores the message when its type is stored. The caller presets
    // record->target_id for messages that carry no target of their own.
    // False when no record could be made (the record is invalid).
    virtual bool decode_pulled_message(const PbReader& message, bool from_history, MessageRecord* record) = 0;

    // ---- inbox synchronisation ----------------------------------------------

    // The sync times persisted for the signed-in user (0 when none).
    virtual void persisted_sync_times(int64_t* inbox_time, int64_t* sent_time) = 0;
    // Clears "sync in progress" and continues the synchronisation: at once
    // when `more` is set, otherwise only when a newer notification arrived.
    virtual void sync_round_done(int64_t sync_time, bool more) = 0;
    // The batch intake: de-duplicates, stores, counts and delivers the batch;
    // commits the transaction the command opened.
    virtual void receive_batch(SyncBatch batch) = 0;

    // ---- chatrooms ------------------------------------------------------------

    // Time of the newest message a completed pull delivered (chatroom queue).
    virtual int64_t chatroom_sync_time(const std::string& chatroom_id) = 0;
    // Records the pull time of the chatroom and, when `pull` is the
    // chatroom's current pull, clears its pending mark.
    virtual void set_chatroom_sync_time(const std::string& chatroom_id, int64_t time, uint64_t pull) = 0;
    // Pull `pull` is over: the chatroom queue may start the next one.
    virtual void chatroom_pull_completed(const std::string& chatroom_id, uint64_t pull) = 0;
    // Pull `pull` ended without an answer to use (refused, expired,
    // undecodable); the queue no longer counts it as running.
    virtual void chatroom_pull_failed(const std::string& chatroom_id, uint64_t pull) = 0;
    // Delivers one pulled chatroom message. `left`: messages still to come in
    // this batch; `earlier`: its time is before the server time at acceptance.
    virtual void deliver_chatroom_message(const MessageRecord& record, int32_t left, bool earlier) = 0;

    // ---- client state and storage ------------------------------------------

    // Server time the connection acknowledgement carried (ms); 0 when none.
    virtual int64_t server_time_at_accept() = 0;
    // A storage transaction around a batch. begin_batch answers false when no
    // database is open (then no transaction is open).
    virtual bool begin_batch() = 0;
    virtual void commit_batch() = 0;
    // Send time up to which the peer has read this user's messages (the
    // conversation's receipt time); 0 when unknown.
    virtual int64_t receipt_time(const std::string& target_id, int32_t category) = 0;
    // Stored sent messages (30) of the conversation up to `time` become read
    // by the peer (50).
    virtual void apply_read_receipt(const std::string& target_id, int32_t category, int64_t time) = 0;
};

}  // namespace ZeltCloud
