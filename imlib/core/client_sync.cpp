// Inbox synchronisation as the client drives it: starting and continuing
// syncs, the periodic sync of the timer thread, and turning server messages
// into message records (pushed, pulled and synced).
#include <memory>
#include <string>

#include "imlib/core/batch_intake.h"
#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_command_host.h"
#include "imlib/core/client_connection.h"
#include "imlib/core/client_sync_host.h"
#include "clock/clock.h"
#include "imlib/base/categories.h"
#include "imlib/base/log.h"
#include "imlib/core/sync_mark.h"
#include "imlib/protocol/down_stream_record.h"
#include "imlib/protocol/pb_reader.h"
#include "imlib/protocol/sync_message_command.h"
#include "imlib/protocol/sync_times.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// Seconds without a sync after which the timer thread starts one.
constexpr int64_t kPeriodicSyncSeconds = 180;

ImDatabase& db() { return ImDatabase::instance(); }

}  // namespace

ISyncHost& ZCloudClient::sync_host() { return *sync_host_; }

void ZCloudClient::start_sync(SyncStart how) {
    state_.sync_after_connect.set(how.after_connect);
    const bool start = state_.sync_pacing.with([&](SyncPacing& pacing) {
        if (how.reset) pacing.in_progress = false;
        if (pacing.in_progress) return false;
        pacing.in_progress = true;
        return true;
    });
    state_.last_sync_time.set(clock().now_s());
    if (!start) return;
    // A new sync: marks may move again, and a database that had to start
    // afresh is filled again from the beginning.
    state_.sync_halted.set(false);
    const uint64_t fresh = db().fresh_starts();
    if (state_.storage_fresh_starts.get() != fresh) {
        state_.storage_fresh_starts.set(fresh);
        CSyncTimes::instance().reset();
    }
    CCommand::start(std::make_unique<CSyncMessageCommand>(how.after_connect ? 1 : 0, state_.sync_option.get(),
                                                          how.user_changed, how.periodic),
                    &command_host());
}

void ZCloudClient::sync_finished(int64_t time, bool more) {
    // After a batch that could not be stored, nothing goes on by itself.
    if (state_.sync_halted.get()) return;
    if (!more) {
        // Only a notification newer than what was just synced asks for more.
        const bool newer = state_.sync_pacing.with([&](SyncPacing& pacing) {
            if (pacing.pending_notify_time <= time) return false;
            pacing.pending_notify_time = 0;
            return true;
        });
        if (!newer) return;
    }
    start_sync();
}

void ZCloudClient::timer_round() {
    if (!connection_->connected()) return;
    if (clock().now_s() - state_.last_sync_time.get() > kPeriodicSyncSeconds) start_sync(SyncStart::on_timer());
    retry_chatroom_pulls();
}

void ZCloudClient::receive_batch(SyncBatch batch) { intake_->run(*this, std::move(batch)); }

void ZCloudClient::apply_account_rule(MessageRecord* record) {
    if (!is_account_category(record->category)) return;
    if (!record->persisted || !state_.accounts_loaded.get()) return;
    record->persisted = db().accounts().account_exists(record->target_id, record->category) ? 1 : 0;
}

bool ZCloudClient::decode_single(const CPbReader& message, bool from_history, MessageRecord* record) {
    DownStreamContext context;
    context.user_id = state_.user_id.get();
    context.type_flags = [this](const std::string& name, int32_t* flags) { return message_type_flags(name, flags); };
    if (!record_from_down_stream(message, context, from_history, record)) return false;

    // A chatroom message shows its pull is alive: the retry waits.
    if (record->category == kCategoryChatroom) chatroom_queue_->message_received(record->target_id, clock().now_s());
    apply_account_rule(record);
    if (record->persisted) {
        record->search_text = search_text(record->object_name, record->content);
        record->receive_time = 0;  // storage takes the server's current time
        // The sender's number (i14) is the send time its device stored, which
        // two messages sent in one millisecond share. Storage matches it to
        // find this user's own unconfirmed copies; for a message from someone
        // else such a match is another message of theirs, and the new one
        // would be dropped as "exists". Repeats of a received message are
        // caught by their uid instead.
        const int64_t sender_number = record->msg_cuid;
        if (record->direction == kDirectionReceived) record->msg_cuid = 0;
        bool write_failed = false;
        record->message_id =
            db().messages().save_message(*record, state_.delta_time.get(), from_history, false, &write_failed);
        record->msg_cuid = sender_number;
        // Not stored: not delivered (-1), and the sync mark stays, so that
        // the next sync fetches it again.
        if (write_failed) on_storage_failure(db().last_error());
    } else {
        record->message_id = 0;
    }
    if ((message.get_int("status") & kStatusCountsForSync) && state_.sync_finished.get() &&
        !state_.sync_halted.get()) {
        state_.last_sync_time.set(clock().now_s());
        update_sync_mark(db(), context.user_id, record->send_time, record->direction == kDirectionReceived);
    }
    record->send_status = kSendSent;
    record->receive_time = clock().now_ms();
    return true;
}

bool ZCloudClient::decode_batch(const CPbReader& message, MessageRecord* record, bool* inbox) {
    DownStreamContext context;
    context.user_id = state_.user_id.get();
    context.type_flags = [this](const std::string& name, int32_t* flags) { return message_type_flags(name, flags); };
    const bool ok = batch_record_from_down_stream(message, context, record, inbox);
    if (ok) apply_account_rule(record);
    return ok;
}

}  // namespace ZeltCloud
