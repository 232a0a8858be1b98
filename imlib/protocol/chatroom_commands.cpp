/*
 * Sends the join, quit and key-value status requests for a chatroom, each as a query whose target
 * is the chatroom id. Join and quit share an encoder that sends page 0 and an error callback that
 * reports an encoding failure to the listener. Join tells the server-ops host only on success;
 * quit clears local data and tells the host whatever the outcome; the status pull stores the
 * returned entries and version and has no listener.
 */
#include "imlib/protocol/chatroom_commands.h"

#include <utility>
#include <vector>

#include "imlib/base/log.h"
#include "imlib/protocol/server_ops_host.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// Join and quit send nothing of their own; the request type only gets page 0.
void page_zero(PbWriter& w) { w.set_int("page", 0); }

// Called only when encoding fails, when finish never runs; finish reports every later outcome, so
// the listener hears once either way.
std::function<void(int32_t)> publish_failure(PublishAckListener* listener) {
    return [listener](int32_t code) {
        if (listener) listener->result(code, std::string(), 0);
    };
}

}  // namespace

// ---- join -------------------------------------------------------------------

CJoinChatroomCommand::CJoinChatroomCommand(std::string chatroom_id, int32_t count, bool existing,
                                           PublishAckListener* listener)
    : chatroom_id_(std::move(chatroom_id)), count_(count), existing_(existing), listener_(listener) {}

bool CJoinChatroomCommand::send() {
    const std::string target = chatroom_id_;
    // existing_ picks "joinChrmR", which joins only a chatroom that already exists.
    return send_request("ChannelInfosI", page_zero, existing_ ? "joinChrmR" : "joinChrm", target, "join_chrm",
                        publish_failure(listener_));
}

void CJoinChatroomCommand::finish() {
    if (status() == kResultOk) {
        IServerOpsHost* ops = host() ? host()->server_ops() : nullptr;
        // The requested message count reaches the host only on a successful join.
        if (ops) ops->chatroom_joined(chatroom_id_, count_);
    } else {
        zc_log1(ZC_LOG_CODE("join_chrm") "%d", status());
    }
    if (listener_) listener_->result(status(), std::string(), 0);
}

// ---- quit -------------------------------------------------------------------

CQuitChatroomCommand::CQuitChatroomCommand(std::string chatroom_id, int32_t category, PublishAckListener* listener)
    : chatroom_id_(std::move(chatroom_id)), category_(category), listener_(listener) {}

bool CQuitChatroomCommand::send() {
    const std::string target = chatroom_id_;
    return send_request("ChannelInfosI", page_zero, "exitChrm", target, "quit_chrm", publish_failure(listener_));
}

void CQuitChatroomCommand::finish() {
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("quit_chrm") "%d", status());
    IServerOpsHost* ops = host() ? host()->server_ops() : nullptr;
    ImDatabase& db = ImDatabase::instance();
    // Local removal does not depend on status(): a failed quit still deletes messages and the
    // conversation.
    if (db.is_open()) {
        db.messages().delete_conversation_messages(chatroom_id_, category_);
        db.conversations().remove_conversation(chatroom_id_, category_);
        // Key-value statuses and their version are removed only when a host exists and says it
        // keeps chatroom data.
        if (ops && ops->keeps_chatroom_data()) {
            db.settings().delete_statuses(chatroom_id_);
            db.settings().delete_status_version(chatroom_id_);
        }
    }
    // The host learns of the leave with a flag telling whether the server accepted it.
    if (ops) ops->chatroom_left(chatroom_id_, status() == kResultOk);
    if (listener_) listener_->result(status(), std::string(), 0);
}

// ---- status pull ----------------------------------------------------------------

CPullChatroomStatusCommand::CPullChatroomStatusCommand(std::string chatroom_id, int64_t version)
    : chatroom_id_(std::move(chatroom_id)), version_(version) {}

bool CPullChatroomStatusCommand::send() {
    const std::string target = chatroom_id_;
    const int64_t version = version_;
    // The known version travels in field "i1".
    return send_request("GetChrmKVI", [version](PbWriter& w) { w.set_int("i1", version); }, "pullKV", target,
                        "pull_chatroom_status");
}

void CPullChatroomStatusCommand::on_success() {
    std::unique_ptr<PbReader> answer;
    const int32_t code = decode_response("GetChrmKVO", &answer);
    if (code != kResultOk) {
        set_status(code);
        return;
    }
    std::vector<ChatroomStatusEntry> entries;
    // Each "r1" element holds key "s1", value "s2", version "i4" and operator "s5"; missing
    // elements are skipped.
    for (int i = 0; i < answer->size("r1"); ++i) {
        auto kv = answer->nested("r1", i);
        if (!kv) continue;
        ChatroomStatusEntry e;
        e.target_id = chatroom_id_;
        e.key = kv->get_string("s1");
        e.value = kv->get_string("s2");
        e.version = kv->get_int("i4");
        e.operator_id = kv->get_string("s5");
        entries.push_back(std::move(e));
    }
    // "i3" carries the new version; "i2" is only logged.
    const int64_t new_version = answer->get_int("i3");
    zc_log2(ZC_LOG_REASON("pull_chatroom_status") "tid:%s,size:%d,i2:%d,version:%lld", chatroom_id_.c_str(),
            static_cast<int>(entries.size()), static_cast<int>(answer->get_int("i2")),
            static_cast<long long>(new_version));
    ImDatabase& db = ImDatabase::instance();
    if (!db.is_open()) return;
    // An empty list leaves the stored statuses as they are.
    if (!entries.empty()) db.settings().replace_statuses(entries);
    // A version of 0 or less is not stored.
    if (new_version > 0) db.settings().set_status_version(chatroom_id_, new_version);
}

void CPullChatroomStatusCommand::finish() {
    // No listener: a failure is only logged.
    if (status() != kResultOk) zc_log1(ZC_LOG_CODE("pull_chatroom_status") "%d", status());
}

}  // namespace ZeltCloud
