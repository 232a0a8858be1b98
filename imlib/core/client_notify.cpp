// Server pushes on the dispatch thread: the method table of on_notify, a
// message pushed whole, notifications, status pushes, the user's own messages
// from other devices and their confirmations.
#include <cinttypes>
#include <memory>
#include <string>

#include "imlib/core/client.h"
#include "imlib/core/client_sync.h"
#include "clock/clock.h"
#include "imlib/base/categories.h"
#include "imlib/base/log.h"
#include "imlib/core/sync_mark.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

constexpr int64_t kNotifyMessage = 1;          // "s_ntf" type: new messages in the inbox
constexpr int64_t kNotifyChatroomStatus = 2;   // "s_cmd" type: chatroom status changed
constexpr int32_t kFlagStored = 1;             // registry / sessionId bit: stored
constexpr const char* kUpstreamSuffix = "Msg";

ImDatabase& db() { return ImDatabase::instance(); }

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::unique_ptr<CPbReader> read_payload(const CPbEnvironment& env, const char* type, const uint8_t* payload,
                                        size_t length, const std::string& method) {
    std::unique_ptr<CPbReader> reader = env.new_reader(type, payload, length);
    if (!reader) zc_log1("P-reason-C;;;on_notify;;;decode failed:%s", method.c_str());
    return reader;
}

}  // namespace

void ZCloudClient::on_notify(const std::string& method, const std::string& target, const uint8_t* payload,
                             size_t length, uint16_t message_id, int qos, uint32_t time, uint16_t millis) {
    zc_log2("P-reason-C;;;on_notify;;;Method:%s", method.c_str());
    const std::shared_ptr<CPbEnvironment> env = state_.pb_environment.get();
    if (!env) {
        zc_log1("P-reason-C;;;on_notify;;;m_env null");
        return;
    }
    if (method.empty()) {
        if (message_id != 0) confirm_upstream(message_id, target, time, millis);
        return;
    }
    if (method == "s_msg") {
        receive_message(payload, length);
    } else if (method == "s_ntf") {
        auto notify = read_payload(*env, "NotifyMsg", payload, length, method);
        if (!notify) return;
        if (notify->get_int("type") == kNotifyMessage) {
            sync_->on_notification(notify->get_int("time"));
        } else {
            on_chatroom_notification(notify->get_string("chrmId"), notify->get_int("time"));
        }
    } else if (method == "s_cmd") {
        auto notify = read_payload(*env, "NotifyMsg", payload, length, method);
        if (notify && notify->get_int("type") == kNotifyChatroomStatus)
            on_chatroom_status_notification(notify->get_string("chrmId"), notify->get_int("time"));
    } else if (method == "s_stat") {
        auto info = read_payload(*env, "UserInfo", payload, length, method);
        if (!info) return;
        const std::string name = info->get_string("userName");
        const std::string id = info->get_string("userId");
        state_.user_status_listener.call([&](UserStatusListener& l) { l.onStatus(name, id); });
    } else if (method == "s_us") {
        auto request = read_payload(*env, "SyncRequestMsg", payload, length, method);
        if (!request) return;
        int64_t version = 0;
        db().settings().settings_version(&version);
        if (version < request->get_int("syncTime")) start_setting_pull(version);
    } else if (ends_with(method, kUpstreamSuffix) && method.size() > 3 && !target.empty() &&
               sync_->first_sync_done()) {
        store_upstream(method, target, payload, length, message_id, qos);
    }
}

void ZCloudClient::receive_message(const uint8_t* payload, size_t length) {
    auto reader = read_payload(*state_.pb_environment.get(), "DownStreamMessage", payload, length, "s_msg");
    if (!reader) return;
    MessageRecord record;
    if (!decode_single(*reader, false, &record)) {
        zc_log1("P-reason-C;;;on_notify;;;invalid message:%s", record.object_name.c_str());
        return;
    }
    record.is_command = command_type_index(record.object_name, nullptr) ? 1 : 0;
    if (record.message_id == -1) return;  // already stored: delivered before
    notify_message(record, 0, 0);
}

void ZCloudClient::store_upstream(const std::string& method, const std::string& target, const uint8_t* payload,
                                  size_t length, uint16_t message_id, int qos) {
    auto up = read_payload(*state_.pb_environment.get(), "UpStreamMessage", payload, length, method);
    if (!up) return;
    const std::string stem = method.substr(0, method.size() - 3);
    const int64_t now = clock().now_ms();

    MessageRecord record;
    record.target_id = target;
    record.category = category_of_stem(stem);
    record.object_name = up->get_string("classname");
    record.content = up->get_string("content");
    record.msg_cuid = up->has("i10") ? up->get_int("i10") : 0;
    record.sender_id = state_.user_id.get();
    record.direction = kDirectionSent;
    record.read_status = kReadRead;
    record.send_status = kSendSent;
    record.counts_unread = 0;
    record.mentioned = 0;
    int32_t flags = 0;
    const bool persisted = message_type_flags(record.object_name, &flags)
                               ? (flags & kFlagStored) != 0
                               : (up->get_int("sessionId") & kFlagStored) != 0;
    record.persisted = persisted ? 1 : 0;
    record.is_command = command_type_index(record.object_name, nullptr) ? 1 : 0;

    int32_t saved = 0;
    if (persisted) {
        record.search_text = search_text(record.object_name, record.content);
        record.receive_time = now;
        record.send_time = now;
        saved = db().messages().save_message(record, state_.delta_time.get(), false, true);
    }
    record.message_id = saved;
    record.search_text.clear();
    record.receive_time = now;
    record.send_time = now;

    if (stem == "recall") {
        notify_message(record, 0, 0);
    } else if (saved == -1) {
        // Already stored: dropped, and not parked, so that no confirmation
        // can touch a row that is not this message's.
    } else if (qos > 0 && message_id != 0) {
        state_.parked_upstream.with([&](std::map<uint16_t, MessageRecord>& parked) {
            parked[message_id] = std::move(record);
        });
    } else {
        notify_message(record, 0, 0);
    }
}

void ZCloudClient::confirm_upstream(uint16_t message_id, const std::string& uid, uint32_t time, uint16_t millis) {
    MessageRecord record;
    const bool found = state_.parked_upstream.with([&](std::map<uint16_t, MessageRecord>& parked) {
        auto it = parked.find(message_id);
        if (it == parked.end()) return false;
        record = std::move(it->second);
        parked.erase(it);
        return true;
    });
    if (!found) return;
    if (time < 1) {
        if (record.message_id > 0) db().messages().delete_messages({record.message_id});
        return;
    }
    char joined[32];
    std::snprintf(joined, sizeof joined, "%ld%03u", static_cast<long>(time), static_cast<unsigned>(millis));
    const int64_t confirmed = std::strtoll(joined, nullptr, 10);
    record.send_time = confirmed;
    record.receive_time = confirmed;
    record.message_uid = uid;
    if (record.message_id > 0) db().messages().send_result(record.message_id, confirmed, uid, record.object_name);
    if (sync_->first_sync_done()) {
        sync_->set_last_sync_time(clock().now_s());
        update_sync_mark(db(), state_.user_id.get(), confirmed, false);
    }
    notify_message(record, 0, 0);
}

void ZCloudClient::on_chatroom_status_notification(const std::string& chatroom_id, int64_t notify_time) {
    if (!state_.notify_option.get()) return;
    const int64_t version = db().settings().status_version(chatroom_id);
    if (version >= notify_time) return;
    start_chatroom_status_pull(chatroom_id);
}

void ZCloudClient::notify_message(const MessageRecord& record, int32_t left, int32_t flag) {
    zc_log2("P-reason-C;;;notify_msg;;;target:%s,category:%d,time:%lld,msgid:%ld,objname:%s",
            record.target_id.c_str(), record.category, static_cast<long long>(record.send_time),
            static_cast<long>(record.message_id), record.object_name.c_str());
    state_.message_listener.call([&](MessageListener& l) { l.onReceived(record, left, flag, 0, 0); });
}

std::string ZCloudClient::search_text(const std::string& object_name, const std::string& content) {
    std::string text;
    state_.filter_listener.call([&](FilterListener& l) { text = l.searchText(object_name, content); });
    return text;
}

}  // namespace ZeltCloud
