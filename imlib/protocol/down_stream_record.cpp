/*
 * Turns the fields of one server DownStreamMessage into a MessageRecord in one of three variants
 * (single push or pull, history element, inbox batch), with no storage or listener effect. Each
 * public entry first reads the fields by name through down_stream_fields, then hands them to one
 * shared decode step that picks the target, the direction, the flags and the read state by
 * variant. The records it builds are complete except for what the caller presets in target_id.
 */
#include "imlib/protocol/down_stream_record.h"

#include <utility>

#include "clock/clock.h"
#include "imlib/protocol/pb_reader.h"

namespace ZeltCloud {

namespace {

// The single and history variants differ only in how the target and read state are chosen; the
// batch variant also reports through *inbox.
enum class Variant { kSingle, kHistory, kBatch };

// Batch decoding takes groupId only for discussions and groups, so there a chatroom or PR message
// gets the sender as its target; the other variants also take groupId for chatrooms and PRs.
bool takes_group_target(int32_t category, Variant variant) {
    if (variant == Variant::kBatch) return category == kCategoryDiscussion || category == kCategoryGroup;
    return category == kCategoryDiscussion || category == kCategoryGroup || category == kCategoryChatroom ||
           category == kCategoryPr;
}

bool decode(DownStreamFields&& m, const DownStreamContext& context, Variant variant, MessageRecord* r,
            bool* inbox) {
    r->sender_id = std::move(m.from_user_id);
    r->category = m.type;
    // A group-type message without groupId keeps whatever target_id the caller preset.
    if (takes_group_target(r->category, variant)) {
        if (m.has_group_id) r->target_id = std::move(m.group_id);
    } else if (variant != Variant::kHistory) {
        // History keeps the preset target for categories without a target of their own, so only
        // pushes, pulls and the batch fall back to the sender.
        r->target_id = r->sender_id;
    }
    r->object_name = std::move(m.classname);
    r->content = std::move(m.content);
    r->send_time = m.data_time;
    if (m.has_i14) r->msg_cuid = m.i14;
    if (m.has_msg_id) r->message_uid = std::move(m.msg_id);
    if (m.has_source) r->source = std::move(m.source);
    const int64_t status = m.status;

    int32_t flags = 0;
    bool persisted = false;
    bool counted = false;
    // Registered type flags win over the server's status bits. Flags 3 give a stored and counted
    // message; the status bits are read only when no callback is set or the type is not
    // registered.
    if (context.type_flags && context.type_flags(r->object_name, &flags)) {
        persisted = (flags & 1) != 0;
        counted = (flags & 2) != 0;
    } else {
        persisted = (status & kStatusPersisted) != 0;
        counted = (status & kStatusCounted) != 0;
    }

    // The sender may also be this user on another device; such a message is
    // stored as sent and never counts as unread.
    const bool sent_elsewhere = m.direction != 0;
    // The sender is replaced by the user's own id, so the record reads as sent by this user.
    bool received = true;
    if (sent_elsewhere) {
        received = false;
        r->sender_id = context.user_id;
    } else if (r->sender_id == context.user_id) {
        received = false;
        counted = false;
    }
    // *inbox is written only in the batch variant; the single variant passes null.
    if (inbox) *inbox = !sent_elsewhere;
    r->direction = received ? kDirectionReceived : kDirectionSent;

    // Only received messages can mention the user.
    r->mentioned = (received && (status & kStatusMentioned)) ? 1 : 0;
    if (status & kStatusRead) {
        r->read_status = kReadFlagged;
    } else if (received && (variant == Variant::kBatch || r->category != kCategoryChatroom)) {
        r->read_status = kReadUnread;
    } else {
        r->read_status = kReadRead;
    }
    r->counts_unread = (received && counted) ? 1 : 0;
    // History overrides the read state, the mention and the unread count set above, whatever the
    // status bits say.
    if (variant == Variant::kHistory) {
        r->read_status = r->object_name == "ZC:VcMsg" ? kReadListened : kReadRead;
        r->mentioned = 0;
        r->counts_unread = 0;
    }
    r->persisted = persisted ? 1 : 0;
    r->send_status = kSendSent;
    // The receive time is the local clock at decode time, not a server time.
    r->receive_time = clock().now_ms();
    // When this is false the record is left partly filled. The caller must not use it.
    return !r->sender_id.empty() && !r->object_name.empty() && !r->target_id.empty();
}

}  // namespace

// Every field is compared, including the texts of absent fields. These are "" when the fields come
// from down_stream_fields.
bool operator==(const DownStreamFields& a, const DownStreamFields& b) {
    return a.from_user_id == b.from_user_id && a.type == b.type && a.group_id == b.group_id &&
           a.classname == b.classname && a.content == b.content && a.data_time == b.data_time &&
           a.status == b.status && a.msg_id == b.msg_id && a.direction == b.direction && a.source == b.source &&
           a.i14 == b.i14 && a.has_group_id == b.has_group_id && a.has_msg_id == b.has_msg_id &&
           a.has_source == b.has_source && a.has_i14 == b.has_i14;
}

// Presence is tracked only for groupId, msgId, source and i14; the other fields are read whether
// or not they are present.
DownStreamFields down_stream_fields(const PbReader& m) {
    DownStreamFields f;
    f.from_user_id = m.get_string("fromUserId");
    f.type = static_cast<int32_t>(m.get_int("type"));
    f.has_group_id = m.has("groupId");
    if (f.has_group_id) f.group_id = m.get_string("groupId");
    f.classname = m.get_string("classname");
    f.content = m.get_string("content");
    f.data_time = m.get_int("dataTime");
    f.status = m.get_int("status");
    f.has_msg_id = m.has("msgId");
    if (f.has_msg_id) f.msg_id = m.get_string("msgId");
    f.direction = static_cast<int32_t>(m.get_int("direction"));
    f.has_source = m.has("source");
    if (f.has_source) f.source = m.get_string("source");
    f.has_i14 = m.has("i14");
    if (f.has_i14) f.i14 = m.get_int("i14");
    return f;
}

bool record_from_down_stream(const PbReader& message, const DownStreamContext& context, bool from_history,
                             MessageRecord* record) {
    // A null record gives false without reading the message.
    if (!record) return false;
    return decode(down_stream_fields(message), context, from_history ? Variant::kHistory : Variant::kSingle, record,
                  nullptr);
}

bool batch_record_from_down_stream(const PbReader& message, const DownStreamContext& context,
                                   MessageRecord* record, bool* inbox) {
    return batch_record_from_fields(down_stream_fields(message), context, record, inbox);
}

bool batch_record_from_fields(DownStreamFields&& fields, const DownStreamContext& context, MessageRecord* record,
                              bool* inbox) {
    if (!record) return false;
    // Stays true unless decode finds the message was sent from another device. *inbox itself may
    // be null.
    bool is_inbox = true;
    const bool ok = decode(std::move(fields), context, Variant::kBatch, record, &is_inbox);
    if (inbox) *inbox = is_inbox;
    return ok;
}

}  // namespace ZeltCloud
