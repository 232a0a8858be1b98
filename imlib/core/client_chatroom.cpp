// The chatroom part, and the join and quit entry points that hand over to it.
#include "imlib/core/client_chatroom.h"

#include <memory>
#include <string>

#include "clock/clock.h"
#include "imlib/base/log.h"
#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_command_host.h"
#include "imlib/core/client_server_ops_host.h"
#include "imlib/core/entry_guard.h"
#include "imlib/protocol/chat_message_command.h"
#include "imlib/protocol/chatroom_commands.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

ImDatabase& db() { return ImDatabase::instance(); }

// Newest stored received message of the chatroom (0 when none or no database).
int64_t stored_newest(const std::string& chatroom_id) {
    // A closed database gives 0, which the queue receives as stored_newest.
    return db().is_open() ? db().messages().newest_send_time(chatroom_id, kCategoryChatroom, 1) : 0;
}

}  // namespace

// ---- entry points -------------------------------------------------------------

void ZCloudClient::join_chrm(const char* chatroom_id, int32_t count, PublishAckListener* listener, bool rejoin) {
    EntryGuard("join_chrm")
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(chatroom_id))
        .client()
        .run([&](ZCloudClient& client) {
            // rejoin adds only a log line; the join sent is the same as a first join, with
            // existing false.
            if (rejoin) zc_log2(ZC_LOG_REASON("join_chrm") "rejoin:%s", chatroom_id);
            client.chatroom().join(chatroom_id, count, false, listener);
        });
}

void ZCloudClient::join_exist_chrm(const char* chatroom_id, int32_t count, PublishAckListener* listener) {
    // This differs from join_chrm only in passing existing true.
    EntryGuard("join_exist_chrm")
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(chatroom_id))
        .client()
        .run([&](ZCloudClient& client) { client.chatroom().join(chatroom_id, count, true, listener); });
}

void ZCloudClient::quit_chrm(const char* chatroom_id, PublishAckListener* listener) {
    EntryGuard("quit_chrm")
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(chatroom_id))
        .client()
        .run([&](ZCloudClient& client) { client.chatroom().quit(chatroom_id, listener); });
}

// ---- the part -------------------------------------------------------------------

ClientChatroom::ClientChatroom(ZCloudClient& client) : client_(client), queue_(std::make_unique<ChatroomQueue>()) {}

ClientChatroom::~ClientChatroom() = default;

void ClientChatroom::start_pull(const std::optional<ChatroomPull>& pull) {
    // An empty optional means the queue decided that no pull should start.
    if (!pull) return;
    // The pull number goes with the command, so its completion can be matched against the
    // chatroom's current pull.
    CCommand::start(std::make_unique<CChatMessageCommand>(pull->chatroom_id, pull->from, pull->count, pull->number),
                    &client_.command_host());
}

void ClientChatroom::on_notification(const std::string& chatroom_id, int64_t notify_time) {
    // An empty id is logged and dropped without touching the queue.
    if (chatroom_id.empty()) {
        zc_log1(ZC_LOG_REASON("notify_chrm") "no chrmId");
        return;
    }
    // The stored time is read before the queue call, so the database is never read while the
    // queue's lock is held.
    const int64_t stored = stored_newest(chatroom_id);
    // The queue call returns, releasing its lock, before start_pull sends, so a send refused on
    // this thread can come back into the queue.
    start_pull(queue_->notification(chatroom_id, notify_time, stored, clock().now_s()));
}

void ClientChatroom::pull_completed(const std::string& chatroom_id, uint64_t pull) {
    const int64_t stored = stored_newest(chatroom_id);
    // A new pull starts only when a newer notification was queued while pull `pull` ran.
    start_pull(queue_->pull_completed(chatroom_id, pull, stored, clock().now_s()));
}

void ClientChatroom::retry_pulls() {
    // Each pull returned here was pending longer than kRetrySeconds and is started again in turn,
    // outside the queue's lock.
    for (const ChatroomPull& pull : queue_->retries(clock().now_s())) start_pull(pull);
}

void ClientChatroom::start_status_pull(const std::string& chatroom_id) {
    CCommand::start(
        std::make_unique<CPullChatroomStatusCommand>(chatroom_id, db().settings().status_version(chatroom_id)),
        &client_.command_host());
}

void ClientChatroom::join(const std::string& chatroom_id, int32_t count, bool existing,
                          PublishAckListener* listener) {
    // The entry is made joined and idle before the command starts, so notifications are no longer
    // ignored because of an earlier quit, even when the answer arrives at once.
    queue_->join(chatroom_id);
    CCommand::start(std::make_unique<CJoinChatroomCommand>(chatroom_id, count, existing, listener),
                    &client_.command_host());
}

void ClientChatroom::quit(const std::string& chatroom_id, PublishAckListener* listener) {
    // The quit mark is set before sending, so notifications arriving while the quit is on its way
    // start no pull.
    queue_->quit(chatroom_id);
    CCommand::start(std::make_unique<CQuitChatroomCommand>(chatroom_id, kCategoryChatroom, listener),
                    &client_.command_host());
}

void ClientChatroom::joined(const std::string& chatroom_id, int32_t count) {
    // The status pull depends on the same connect setting that keeps_chatroom_data answers.
    if (client_.state().connect_settings().notify_option) start_status_pull(chatroom_id);
    // With count -1, a first join pulls nothing, while a rejoin of a chatroom pulled before pulls
    // from its sync time.
    start_pull(queue_->joined(chatroom_id, count, clock().now_s()));
}

void ClientChatroom::left(const std::string& chatroom_id, bool accepted) {
    // A refused quit leaves the entry marked quit; only an accepted one makes the pull state start
    // afresh.
    if (accepted) queue_->left(chatroom_id);
}

// ---- what the chatroom and account commands need of the client ----------------

void ClientServerOpsHost::chatroom_joined(const std::string& chatroom_id, int32_t count) {
    client_.chatroom().joined(chatroom_id, count);
}

void ClientServerOpsHost::chatroom_left(const std::string& chatroom_id, bool accepted) {
    client_.chatroom().left(chatroom_id, accepted);
}

// This answers the same notify_option that decides the status pull in joined.
bool ClientServerOpsHost::keeps_chatroom_data() { return client_.state().connect_settings().notify_option; }

void ClientServerOpsHost::accounts_loaded() { client_.state().set_accounts_loaded(true); }

}  // namespace ZeltCloud
