/*
 * Builds and sends one outgoing chat message as a PUBLISH, then records its outcome. The
 * constructor settles the topic, the qos and the recipients. send() checks the size and the
 * schema, and writes the UpStreamMessage bytes directly. finish stores the server's send time and
 * uid in one storage unit before the listener hears the result. Failures before sending still mark
 * the stored copy failed through fail_before_send.
 */
#include "imlib/protocol/message_command.h"

#include <cstring>
#include <utility>

#include "clock/clock.h"
#include "imlib/base/categories.h"
#include "imlib/base/log.h"
#include "imlib/base/spare_buffers.h"
#include "imlib/protocol/pb_wire.h"

namespace ZeltCloud {

namespace {

// Only these categories keep the recipient list; the constructor clears it for every other
// category, so field 6 is then not written.
bool keeps_recipients(int32_t category) {
    return category == kCategoryDiscussion || category == kCategoryGroup || category == kCategoryPr;
}

}  // namespace

// The reserve is an estimate: about 40 bytes for the fixed fields, tags and lengths, plus 4 per
// recipient. Appends still grow the string if the estimate is short.
void encode_upstream_message(const OutgoingMessage& m, int64_t stored_send_time, std::string* out) {
    // In field-number order, as the generic encoder writes them. A message
    // is sent far more often than any other request, and building it field
    // by field through the schema cost more than everything else the sender
    // does for it.
    size_t room = 40 + m.object_name.size() + m.content.size() + m.push_text.size() + m.app_data.size();
    for (const std::string& user : m.users) room += 4 + user.size();
    out->clear();
    out->reserve(room);
    append_pb_int(out, 1, m.flags);  // sessionId
    append_pb_bytes(out, 2, m.object_name.data(), m.object_name.size());  // classname
    append_pb_bytes(out, 3, m.content.data(), m.content.size());
    if (!m.push_text.empty()) append_pb_bytes(out, 4, m.push_text.data(), m.push_text.size());
    if (!m.app_data.empty()) append_pb_bytes(out, 5, m.app_data.data(), m.app_data.size());
    for (const std::string& user : m.users) append_pb_bytes(out, 6, user.data(), user.size());
    append_pb_int(out, 9, 0);
    // Field 10 is written only when the store knows a send time for this local message; unknown
    // times are 0 and omitted.
    if (stored_send_time > 0) append_pb_int(out, 10, stored_send_time);
}

// Examples: "chatMsg" with mode 1 gives "chatMsgS", and with any other mode stays "chatMsg".
// "pmpMsg" always gives "pmpMsgN". Any other topic takes S, N or P for mode 1, 2 or anything else.
// Only mode 1 sends with qos 0.
std::string CMessageCommand::message_topic(int32_t category, int32_t send_mode, int32_t* qos) {
    std::string topic = category_send_topic(category);
    if (topic == "chatMsg") {
        if (send_mode == 1) topic += "S";
    } else if (topic == "pmpMsg" || topic == "pmcMsg") {
        topic += "N";
    } else {
        topic += send_mode == 1 ? "S" : send_mode == 2 ? "N" : "P";
    }
    if (qos) *qos = send_mode == 1 ? 0 : 1;
    return topic;
}

std::vector<std::string> CMessageCommand::users_from_slots(const char* slots, size_t count) {
    std::vector<std::string> users;
    if (!slots) return users;
    users.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char* slot = slots + i * kRecipientSlotBytes;
        // Each slot is kRecipientSlotBytes wide. A slot without a terminating 0 gives a name of
        // the full slot width.
        users.emplace_back(slot, strnlen(slot, kRecipientSlotBytes));
    }
    return users;
}

CMessageCommand::CMessageCommand(OutgoingMessage message, PublishAckListener* listener)
    : message_(std::move(message)), listener_(listener) {
    if (!keeps_recipients(message_.category)) message_.users.clear();
    // An explicit topic also takes the caller's publish target, and qos_ is not derived from the
    // send mode in that case.
    if (message_.topic.empty()) {
        topic_ = message_topic(message_.category, message_.send_mode, &qos_);
        publish_target_ = message_.target_id;
    } else {
        topic_ = message_.topic;
        publish_target_ = message_.publish_target;
    }
}

void CMessageCommand::fail_before_send(int32_t code) {
    // The stored copy would otherwise stay "sending" until the database is
    // opened again, while the caller already shows it as failed.
    IMessageSendStore* store = host() ? host()->send_store() : nullptr;
    // Only messages stored locally (id > 0) are recorded. A send time of 0 marks the stored copy
    // failed.
    if (store && message_.local_message_id > 0) {
        store->record_send_result(message_.local_message_id, 0, std::string(), message_.target_id,
                                  message_.category, message_.object_name);
    }
    // The listener gets the code with an empty uid and time 0.
    if (listener_) listener_->result(code, std::string(), 0);
}

bool CMessageCommand::send() {
    const uint32_t limit = message_.object_name == "ZC:VcMsg" ? kMaxVoiceContentBytes : kMaxContentBytes;
    // Voice messages have their own limit. Content whose size equals the limit is rejected too.
    if (message_.content.size() >= limit) {
        zc_log1("P-reason-C;;;%s;;;size>%u", message_.log_tag, limit);
        fail_before_send(kResultContentTooLarge);
        return false;
    }

    int64_t stored_send_time = 0;
    IMessageSendStore* store = host() ? host()->send_store() : nullptr;
    if (message_.local_message_id > 0 && store) stored_send_time = store->send_time_of(message_.local_message_id);

    // The body is written without the schema, but the same 33001 and 30017 outcomes as an encoded
    // request are kept.
    const int32_t code = request_type_known("UpStreamMessage");
    if (code != kResultOk) {
        zc_log1("P-code-C;;;%s;;;%d", message_.log_tag, code);
        fail_before_send(code);
        return false;
    }

    // Whatever the spare string held is cleared by encode_upstream_message before writing.
    std::string body = take_spare_string();
    encode_upstream_message(message_, stored_send_time, &body);
    request_publish(topic_, publish_target_, qos_, std::move(body));
    return true;
}

void CMessageCommand::finish() {
    const bool ok = is_success_status(status());
    // The sync mark and the send result are kept together; the listener hears
    // the outcome only once it is stored.
    IMessageSendStore* store = host() ? host()->send_store() : nullptr;
    if (store) store->begin_unit();
    int64_t send_time = 0;
    if (!ok) {
        zc_log1("P-code-C;;;%s;;;%d", message_.log_tag, status());
    } else if (server_time() != 0) {
        send_time = server_time();
        if (host()) host()->on_message_confirmed(send_time);
    } else {
        send_time = clock().now_ms();
    }

    if (message_.local_message_id > 0 && store) {
        store->record_send_result(message_.local_message_id, send_time, extra(), message_.target_id,
                                  message_.category, message_.object_name);
    }
    // The failed time the listener gets is the stored send time returned by mark_send_failed, or 0
    // without a store or local id.
    if (listener_ && !ok) {
        send_time = (message_.local_message_id > 0 && store) ? store->mark_send_failed(message_.local_message_id)
                                                               : 0;
    }
    if (store) store->end_unit();
    if (listener_) {
        if (store) {
            // The values are captured by value because after_unit may run the report later, when
            // this command may already have been freed.
            PublishAckListener* listener = listener_;
            const int32_t code = status();
            std::string uid = extra();
            store->after_unit([listener, code, uid = std::move(uid), send_time] { listener->result(code, uid, send_time); });
        } else {
            // Without a store there is no unit to wait for, so the outcome is reported at once.
            listener_->result(status(), extra(), send_time);
        }
    }
}

}  // namespace ZeltCloud
