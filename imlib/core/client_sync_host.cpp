/*
 * Implements the interface that the pulling commands call back into, each method handing over to
 * one part of the client or to the process-wide database. Inbox and pulled messages are decoded by
 * the notify part, round ends and answer batches go to the sync part, chatroom sync times and pull
 * outcomes go to the chatroom queue, and marks, receipts and batch transactions go straight to
 * storage. Keeps no state beyond the client reference.
 */
#include "imlib/core/client_sync_host.h"

#include <utility>

#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/client_notify.h"
#include "imlib/core/client_sync.h"
#include "imlib/core/sync_mark.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {
ImDatabase& db() { return ImDatabase::instance(); }
}  // namespace

bool ClientSyncHost::decode_inbox_message(DownStreamFields&& message, MessageRecord* record, bool* inbox) {
    return client_.notify().decode_batch(std::move(message), record, inbox);
}

bool ClientSyncHost::decode_pulled_message(const PbReader& message, bool from_history, MessageRecord* record) {
    return client_.notify().decode_single(message, from_history, record);
}

void ClientSyncHost::persisted_sync_times(int64_t* inbox_time, int64_t* sent_time) {
    SyncMarks marks;
    // The stored marks of the current session's user answer both times: sync_time becomes the
    // inbox time and send_time the sent time.
    read_sync_marks(db(), client_.state().session().user_id, &marks);
    *inbox_time = marks.sync_time;
    *sent_time = marks.send_time;
}

void ClientSyncHost::sync_round_done(int64_t sync_time, bool more) {
    // The sync part decides whether another round starts: at once when more is true, else only for
    // a notification newer than sync_time.
    client_.sync().round_done(sync_time, more);
}

void ClientSyncHost::receive_batch(SyncBatch batch) { client_.sync().receive_batch(std::move(batch)); }

int64_t ClientSyncHost::chatroom_sync_time(const std::string& chatroom_id) {
    return client_.chatroom().queue().sync_time(chatroom_id);
}

void ClientSyncHost::set_chatroom_sync_time(const std::string& chatroom_id, int64_t time, uint64_t pull) {
    client_.chatroom().queue().set_sync_time(chatroom_id, time, pull);
}

void ClientSyncHost::chatroom_pull_completed(const std::string& chatroom_id, uint64_t pull) {
    client_.chatroom().pull_completed(chatroom_id, pull);
}

void ClientSyncHost::chatroom_pull_failed(const std::string& chatroom_id, uint64_t pull) {
    client_.chatroom().queue().pull_failed(chatroom_id, pull);
}

void ClientSyncHost::deliver_chatroom_message(const MessageRecord& record, int32_t left, bool earlier) {
    // Already stored: delivered before.
    if (record.message_id == -1) return;
    client_.notify().notify_message(record, left, earlier ? 1 : 0);
}

// The server time reported with the accepted connect, as the connection part keeps it.
int64_t ClientSyncHost::server_time_at_accept() { return client_.connection().status().server_time_at_accept; }

bool ClientSyncHost::begin_batch() {
    // A batch is opened only on an open database; false leaves no transaction begun.
    if (!db().is_open()) return false;
    db().begin();
    return true;
}

void ClientSyncHost::commit_batch() { db().commit(); }

int64_t ClientSyncHost::receipt_time(const std::string& target_id, int32_t category) {
    return db().conversations().get_receipt_time(target_id, category);
}

void ClientSyncHost::apply_read_receipt(const std::string& target_id, int32_t category, int64_t time) {
    db().messages().apply_read_receipt(target_id, category, time);
}

}  // namespace ZeltCloud
