/*
 * Routes server pushes by method name to message storage, sync, chatroom and settings pulls, or
 * listeners, and turns down-stream messages into MessageRecords. Upstream messages the user sent
 * from another device are stored at once but, when sent with QoS above zero, parked under their
 * 16-bit message id until a confirmation carries the server time and uid. decode_single and
 * decode_batch share the session and type registry through a DownStreamContext; only decode_single
 * stores and moves the sync mark. The parked map is the only state of its own and is the only
 * thing the mutex guards.
 */
#include "imlib/core/client_notify.h"

#include <cinttypes>
#include <memory>
#include <string>
#include <utility>

#include "imlib/core/chatroom_queue.h"
#include "imlib/core/client.h"
#include "imlib/core/client_server_ops.h"
#include "imlib/core/client_chatroom.h"
#include "imlib/core/client_sync.h"
#include "clock/clock.h"
#include "imlib/base/categories.h"
#include "imlib/base/log.h"
#include "imlib/core/sync_mark.h"
#include "imlib/protocol/down_stream_record.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/protocol/pb_reader.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// Values of the NotifyMsg "type" field and of the stored bit in type flags and sessionId.
constexpr int64_t kNotifyMessage = 1;          // "s_ntf" type: new messages in the inbox
constexpr int64_t kNotifyChatroomStatus = 2;   // "s_cmd" type: chatroom status changed
constexpr int32_t kFlagStored = 1;             // registry / sessionId bit: stored
constexpr const char* kUpstreamSuffix = "Msg";

ImDatabase& db() { return ImDatabase::instance(); }

// "recallMsg" ends with "Msg"; a text shorter than the suffix, such as "Ms", gives false without
// comparing.
bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A null reader is logged with the method so a failed decode can be traced; callers simply stop.
std::unique_ptr<PbReader> read_payload(const PbEnvironment& env, const char* type, const uint8_t* payload,
                                        size_t length, const std::string& method) {
    std::unique_ptr<PbReader> reader = env.new_reader(type, payload, length);
    if (!reader) zc_log1(ZC_LOG_REASON("on_notify") "decode failed:%s", method.c_str());
    return reader;
}

}  // namespace

void ClientNotify::on_notify(const std::string& method, const std::string& target, const uint8_t* payload,
                             size_t length, uint16_t message_id, int qos, uint32_t time, uint16_t millis) {
    zc_log2(ZC_LOG_REASON("on_notify") "Method:%s", method.c_str());
    const std::shared_ptr<PbEnvironment> env = client_.state().pb_environment();
    if (!env) {
        zc_log1(ZC_LOG_REASON("on_notify") "m_env null");
        return;
    }
    // An empty method marks an upstream confirmation; message id 0 cannot match a parked record
    // and is dropped.
    if (method.empty()) {
        if (message_id != 0) confirm_upstream(message_id, target, time, millis);
        return;
    }
    if (method == "s_msg") {
        receive_message(payload, length);
    } else if (method == "s_ntf") {
        auto notify = read_payload(*env, "NotifyMsg", payload, length, method);
        if (!notify) return;
        // Any type other than 1 is treated as a chatroom notification.
        if (notify->get_int("type") == kNotifyMessage) {
            client_.sync().on_notification(notify->get_int("time"));
        } else {
            client_.chatroom().on_notification(notify->get_string("chrmId"), notify->get_int("time"));
        }
    } else if (method == "s_cmd") {
        auto notify = read_payload(*env, "NotifyMsg", payload, length, method);
        // s_cmd acts only on type 2; other types and decode failures are ignored.
        if (notify && notify->get_int("type") == kNotifyChatroomStatus)
            on_chatroom_status_notification(notify->get_string("chrmId"), notify->get_int("time"));
    } else if (method == "s_stat") {
        auto info = read_payload(*env, "UserInfo", payload, length, method);
        if (!info) return;
        const std::string name = info->get_string("userName");
        const std::string id = info->get_string("userId");
        client_.state().user_status_listener.call([&](UserStatusListener& l) { l.onStatus(name, id); });
    } else if (method == "s_us") {
        auto request = read_payload(*env, "SyncRequestMsg", payload, length, method);
        if (!request) return;
        int64_t version = 0;
        // A pull starts only when the stored settings version is older than the pushed syncTime.
        db().settings().settings_version(&version);
        if (version < request->get_int("syncTime")) client_.server_ops().start_setting_pull(version);
    } else if (ends_with(method, kUpstreamSuffix) && method.size() > 3 && !target.empty() &&
               client_.sync().status().first_sync_done) {
        // Reached only for a method longer than "Msg" with a target and after the first sync;
        // other methods fall through without effect.
        store_upstream(method, target, payload, length, message_id, qos);
    }
}

void ClientNotify::receive_message(const uint8_t* payload, size_t length) {
    auto reader =
        read_payload(*client_.state().pb_environment(), "DownStreamMessage", payload, length, "s_msg");
    if (!reader) return;
    MessageRecord record;
    if (!decode_single(*reader, false, &record)) {
        zc_log1(ZC_LOG_REASON("on_notify") "invalid message:%s", record.object_name.c_str());
        return;
    }
    record.is_command = client_.command_type_index(record.object_name, nullptr) ? 1 : 0;
    // -1 from storage means the message was saved before, so the listener is not told again.
    if (record.message_id == -1) return;  // already stored: delivered before
    notify_message(record, 0, 0);
}

void ClientNotify::store_upstream(const std::string& method, const std::string& target, const uint8_t* payload,
                                  size_t length, uint16_t message_id, int qos) {
    auto up = read_payload(*client_.state().pb_environment(), "UpStreamMessage", payload, length, method);
    if (!up) return;
    const UserSession session = client_.state().session();
    // "recallMsg" gives the stem "recall", which picks the category and the recall branch below.
    const std::string stem = method.substr(0, method.size() - 3);
    const int64_t now = clock().now_ms();

    MessageRecord record;
    record.target_id = target;
    record.category = category_of_stem(stem);
    record.object_name = up->get_string("classname");
    record.content = up->get_string("content");
    record.msg_cuid = up->has("i10") ? up->get_int("i10") : 0;
    record.sender_id = session.user_id;
    record.direction = kDirectionSent;
    record.read_status = kReadRead;
    record.send_status = kSendSent;
    record.counts_unread = 0;
    record.mentioned = 0;
    int32_t flags = 0;
    // Flags from the registry win; a type not registered falls back to bit 1 of the message's
    // sessionId.
    const bool persisted = client_.message_type_flags(record.object_name, &flags)
                               ? (flags & kFlagStored) != 0
                               : (up->get_int("sessionId") & kFlagStored) != 0;
    record.persisted = persisted ? 1 : 0;
    record.is_command = client_.command_type_index(record.object_name, nullptr) ? 1 : 0;

    int32_t saved = 0;
    if (persisted) {
        record.search_text = search_text(record.object_name, record.content);
        record.receive_time = now;
        record.send_time = now;
        saved = db().messages().save_message(record, session.delta_time_ms, false, true);
    }
    // 0 when not persisted, otherwise the row id, or -1 when already stored.
    record.message_id = saved;
    // The search text was needed only for storage; both times are set here for the listener even
    // when nothing was saved.
    record.search_text.clear();
    record.receive_time = now;
    record.send_time = now;

    // A recall is delivered at once, even when storage reported it as already present.
    if (stem == "recall") {
        notify_message(record, 0, 0);
    } else if (saved == -1) {
        // Already stored: dropped, and not parked, so that no confirmation
        // can touch a row that is not this message's.
    } else if (qos > 0 && message_id != 0) {
        // Map assignment: a second message parked under the same 16-bit id replaces the first,
        // which is then never delivered.
        MutexLock lock(mutex_);
        parked_[message_id] = std::move(record);
    } else {
        notify_message(record, 0, 0);
    }
}

void ClientNotify::confirm_upstream(uint16_t message_id, const std::string& uid, uint32_t time, uint16_t millis) {
    MessageRecord record;
    {
        MutexLock lock(mutex_);
        auto it = parked_.find(message_id);
        if (it == parked_.end()) return;
        record = std::move(it->second);
        parked_.erase(it);
    }
    // A time of 0 rejects the message: its stored row is deleted and the listener is not told.
    if (time < 1) {
        if (record.message_id > 0) db().messages().delete_messages({record.message_id});
        return;
    }
    // Seconds and zero-padded millis are joined as text: time 12 and millis 7 give "12007", read
    // back as 12007 ms.
    char joined[32];
    std::snprintf(joined, sizeof joined, "%ld%03u", static_cast<long>(time), static_cast<unsigned>(millis));
    const int64_t confirmed = std::strtoll(joined, nullptr, 10);
    record.send_time = confirmed;
    record.receive_time = confirmed;
    record.message_uid = uid;
    if (record.message_id > 0) db().messages().send_result(record.message_id, confirmed, uid, record.object_name);
    // The sync mark follows the confirmed time only when sync asks for it.
    if (client_.sync().follow_confirmed_message())
        update_sync_mark(db(), client_.state().session().user_id, confirmed, false);
    notify_message(record, 0, 0);
}

void ClientNotify::on_chatroom_status_notification(const std::string& chatroom_id, int64_t notify_time) {
    // Notifications are ignored when the connect settings turn the option off.
    if (!client_.state().connect_settings().notify_option) return;
    const int64_t version = db().settings().status_version(chatroom_id);
    // A stored status version at or after the notification time means the local status is already
    // current.
    if (version >= notify_time) return;
    client_.chatroom().start_status_pull(chatroom_id);
}

void ClientNotify::notify_message(const MessageRecord& record, int32_t left, int32_t flag) {
    zc_log2(ZC_LOG_REASON("notify_msg") "target:%s,category:%d,time:%lld,msgid:%ld,objname:%s",
            record.target_id.c_str(), record.category, static_cast<long long>(record.send_time),
            static_cast<long>(record.message_id), record.object_name.c_str());
    client_.state().message_listener.call([&](MessageListener& l) { l.onReceived(record, left, flag, 0, 0); });
}

std::string ClientNotify::search_text(const std::string& object_name, const std::string& content) {
    std::string text;
    // The text stays empty unless the filter listener's call runs and returns one.
    client_.state().filter_listener.call([&](FilterListener& l) { text = l.searchText(object_name, content); });
    return text;
}

void ClientNotify::apply_account_rule(MessageRecord* record, bool accounts_loaded) {
    if (!is_account_category(record->category)) return;
    if (!record->persisted || !accounts_loaded) return;
    // With the account list loaded, a stored message of categories 7 or 8 stays stored only if its
    // account exists.
    record->persisted = db().accounts().account_exists(record->target_id, record->category) ? 1 : 0;
}

bool ClientNotify::decode_single(const PbReader& message, bool from_history, MessageRecord* record) {
    const UserSession session = client_.state().session();
    DownStreamContext context;
    context.user_id = session.user_id;
    // The registry lookup is handed to the decoder, which uses it to decide whether a type is
    // stored.
    context.type_flags = [this](const std::string& name, int32_t* flags) {
        return client_.message_type_flags(name, flags);
    };
    if (!record_from_down_stream(message, context, from_history, record)) return false;

    // A chatroom message shows its pull is alive: the retry waits.
    if (record->category == kCategoryChatroom)
        client_.chatroom().queue().message_received(record->target_id, clock().now_s());
    apply_account_rule(record, session.accounts_loaded);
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
            db().messages().save_message(*record, session.delta_time_ms, from_history, false, &write_failed);
        // The sender's number is restored, so the record handed on still carries it.
        record->msg_cuid = sender_number;
        // Not stored: not delivered (-1), and the sync mark stays, so that
        // the next sync fetches it again.
        if (write_failed) client_.sync().on_storage_failure(db().last_error());
    } else {
        // Not stored: the record keeps id 0, which callers read as a message without a row.
        record->message_id = 0;
    }
    // The mark moves only for a message whose status bit marks it as counting for sync, and only
    // when sync follows received messages.
    if ((message.get_int("status") & kStatusCountsForSync) && client_.sync().follow_received_message())
        update_sync_mark(db(), context.user_id, record->send_time, record->direction == kDirectionReceived);
    record->send_status = kSendSent;
    // The record leaves with the local receive time, replacing the 0 used for storage.
    record->receive_time = clock().now_ms();
    return true;
}

// Shares decode_single's context but stores nothing and leaves the sync mark alone; the account
// rule applies only when decoding succeeded.
bool ClientNotify::decode_batch(DownStreamFields&& message, MessageRecord* record, bool* inbox) {
    const UserSession session = client_.state().session();
    DownStreamContext context;
    context.user_id = session.user_id;
    context.type_flags = [this](const std::string& name, int32_t* flags) {
        return client_.message_type_flags(name, flags);
    };
    const bool ok = batch_record_from_fields(std::move(message), context, record, inbox);
    if (ok) apply_account_rule(record, session.accounts_loaded);
    return ok;
}

// Parked records are dropped, so confirmations that arrive later find nothing and are ignored.
void ClientNotify::reset() {
    MutexLock lock(mutex_);
    parked_.clear();
}

}  // namespace ZeltCloud
