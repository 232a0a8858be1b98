// Chatrooms as the client drives them: notifications, pulls and their
// completion, the retry of the timer thread, and the join and quit entry
// points. The chatroom queue decides under its lock; pulls are started here
// after it is released.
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
    return db().is_open() ? db().messages().newest_send_time(chatroom_id, kCategoryChatroom, 1) : 0;
}

}  // namespace

ChatroomQueue& ZCloudClient::chatroom_queue() { return *chatroom_queue_; }

ClientServerOpsHost& ZCloudClient::server_ops_host() { return *server_ops_host_; }

void ZCloudClient::start_chatroom_pull(const std::optional<ChatroomPull>& pull) {
    if (!pull) return;
    CCommand::start(std::make_unique<CChatMessageCommand>(pull->chatroom_id, pull->from, pull->count, pull->number),
                    &command_host());
}

void ZCloudClient::on_chatroom_notification(const std::string& chatroom_id, int64_t notify_time) {
    if (chatroom_id.empty()) {
        zc_log1(ZC_LOG_REASON("notify_chrm") "no chrmId");
        return;
    }
    const int64_t stored = stored_newest(chatroom_id);
    start_chatroom_pull(chatroom_queue_->notification(chatroom_id, notify_time, stored, clock().now_s()));
}

void ZCloudClient::chatroom_pull_completed(const std::string& chatroom_id, uint64_t pull) {
    const int64_t stored = stored_newest(chatroom_id);
    start_chatroom_pull(chatroom_queue_->pull_completed(chatroom_id, pull, stored, clock().now_s()));
}

void ZCloudClient::retry_chatroom_pulls() {
    for (const ChatroomPull& pull : chatroom_queue_->retries(clock().now_s())) start_chatroom_pull(pull);
}

void ZCloudClient::start_chatroom_status_pull(const std::string& chatroom_id) {
    CCommand::start(std::make_unique<CPullChatroomStatusCommand>(chatroom_id, db().settings().status_version(chatroom_id)),
                    &command_host());
}

void ZCloudClient::join_chrm(const char* chatroom_id, int32_t count, PublishAckListener* listener, bool rejoin) {
    EntryGuard("join_chrm")
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(chatroom_id))
        .client()
        .run([&](ZCloudClient& client) {
            if (rejoin) zc_log2(ZC_LOG_REASON("join_chrm") "rejoin:%s", chatroom_id);
            client.join_chatroom(chatroom_id, count, false, listener);
        });
}

void ZCloudClient::join_exist_chrm(const char* chatroom_id, int32_t count, PublishAckListener* listener) {
    EntryGuard("join_exist_chrm")
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(chatroom_id))
        .client()
        .run([&](ZCloudClient& client) { client.join_chatroom(chatroom_id, count, true, listener); });
}

void ZCloudClient::join_chatroom(const std::string& chatroom_id, int32_t count, bool existing,
                                 PublishAckListener* listener) {
    chatroom_queue_->join(chatroom_id);
    CCommand::start(std::make_unique<CJoinChatroomCommand>(chatroom_id, count, existing, listener),
                    &command_host());
}

void ZCloudClient::quit_chrm(const char* chatroom_id, PublishAckListener* listener) {
    EntryGuard("quit_chrm")
        .listener(listener, guard_report::PublishResult())
        .check(target_ok(chatroom_id))
        .client()
        .run([&](ZCloudClient& client) {
            client.chatroom_queue_->quit(chatroom_id);
            CCommand::start(std::make_unique<CQuitChatroomCommand>(chatroom_id, kCategoryChatroom, listener),
                            &client.command_host());
        });
}

// ---- what the chatroom and account commands need of the client ----------------

void ClientServerOpsHost::chatroom_joined(const std::string& chatroom_id, int32_t count) {
    if (keeps_chatroom_data()) client_.start_chatroom_status_pull(chatroom_id);
    client_.start_chatroom_pull(client_.chatroom_queue().joined(chatroom_id, count, clock().now_s()));
}

void ClientServerOpsHost::chatroom_left(const std::string& chatroom_id, bool accepted) {
    if (accepted) client_.chatroom_queue().left(chatroom_id);
}

bool ClientServerOpsHost::keeps_chatroom_data() { return client_.state().connect_settings().notify_option; }

void ClientServerOpsHost::accounts_loaded() { client_.state().set_accounts_loaded(true); }

}  // namespace ZeltCloud
