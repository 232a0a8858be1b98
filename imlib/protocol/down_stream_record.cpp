#include "imlib/protocol/down_stream_record.h"

#include "clock/clock.h"
#include "imlib/protocol/pb_reader.h"

namespace ZeltCloud {

namespace {

enum class Variant { kSingle, kHistory, kBatch };

bool takes_group_target(int32_t category, Variant variant) {
    if (variant == Variant::kBatch) return category == kCategoryDiscussion || category == kCategoryGroup;
    return category == kCategoryDiscussion || category == kCategoryGroup || category == kCategoryChatroom ||
           category == kCategoryPr;
}

bool decode(const PbReader& m, const DownStreamContext& context, Variant variant, MessageRecord* r,
            bool* inbox) {
    r->sender_id = m.get_string("fromUserId");
    r->category = static_cast<int32_t>(m.get_int("type"));
    if (takes_group_target(r->category, variant)) {
        if (m.has("groupId")) r->target_id = m.get_string("groupId");
    } else if (variant != Variant::kHistory) {
        r->target_id = r->sender_id;
    }
    r->object_name = m.get_string("classname");
    r->content = m.get_string("content");
    r->send_time = m.get_int("dataTime");
    if (m.has("i14")) r->msg_cuid = m.get_int("i14");
    if (m.has("msgId")) r->message_uid = m.get_string("msgId");
    if (m.has("source")) r->source = m.get_string("source");
    const int64_t status = m.get_int("status");

    int32_t flags = 0;
    bool persisted = false;
    bool counted = false;
    if (context.type_flags && context.type_flags(r->object_name, &flags)) {
        persisted = (flags & 1) != 0;
        counted = (flags & 2) != 0;
    } else {
        persisted = (status & kStatusPersisted) != 0;
        counted = (status & kStatusCounted) != 0;
    }

    // The sender may also be this user on another device; such a message is
    // stored as sent and never counts as unread.
    const bool sent_elsewhere = m.get_int("direction") != 0;
    bool received = true;
    if (sent_elsewhere) {
        received = false;
        r->sender_id = context.user_id;
    } else if (r->sender_id == context.user_id) {
        received = false;
        counted = false;
    }
    if (inbox) *inbox = !sent_elsewhere;
    r->direction = received ? kDirectionReceived : kDirectionSent;

    r->mentioned = (received && (status & kStatusMentioned)) ? 1 : 0;
    if (status & kStatusRead) {
        r->read_status = kReadFlagged;
    } else if (received && (variant == Variant::kBatch || r->category != kCategoryChatroom)) {
        r->read_status = kReadUnread;
    } else {
        r->read_status = kReadRead;
    }
    r->counts_unread = (received && counted) ? 1 : 0;
    if (variant == Variant::kHistory) {
        r->read_status = r->object_name == "ZC:VcMsg" ? kReadListened : kReadRead;
        r->mentioned = 0;
        r->counts_unread = 0;
    }
    r->persisted = persisted ? 1 : 0;
    r->send_status = kSendSent;
    r->receive_time = clock().now_ms();
    return !r->sender_id.empty() && !r->object_name.empty() && !r->target_id.empty();
}

}  // namespace

bool record_from_down_stream(const PbReader& message, const DownStreamContext& context, bool from_history,
                             MessageRecord* record) {
    if (!record) return false;
    return decode(message, context, from_history ? Variant::kHistory : Variant::kSingle, record, nullptr);
}

bool batch_record_from_down_stream(const PbReader& message, const DownStreamContext& context,
                                   MessageRecord* record, bool* inbox) {
    if (!record) return false;
    bool is_inbox = true;
    const bool ok = decode(message, context, Variant::kBatch, record, &is_inbox);
    if (inbox) *inbox = is_inbox;
    return ok;
}

}  // namespace ZeltCloud
