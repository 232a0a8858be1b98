/*
 * Copies storage and client core records field by field into the objects scripts see. Message
 * contents are built by the type registry from the wire form, so an unregistered object name
 * yields an unknown content that keeps its text. A conversation's latest message goes through the
 * same message conversion.
 */
#include "imlib/app/record_conversions.h"

#include "imlib/app/message_type_registry.h"

namespace ZeltIM {

Message messageFromRecord(const ZeltCloud::MessageRecord& record) {
    Message m;
    m.content = MessageTypeRegistry::instance().makeContent(record.object_name, record.content,
                                                            MessageTypeRegistry::Form::wire);
    m.targetId = record.target_id;
    m.conversationType = record.category;
    const bool received = record.direction == ZeltCloud::kDirectionReceived;
    m.direction = received ? kMessageReceived : kMessageSent;
    m.senderUserId = record.sender_id;
    // A received record reports whether it was read and a sent one how sending went; both go into
    // the same field.
    m.status = received ? record.read_status : record.send_status;
    m.messageId = record.message_id;
    m.sentTime = record.send_time;
    m.messageUid = record.message_uid;
    m.source = record.source;
    return m;
}

Conversation conversationFromRecord(const ZeltCloud::ConversationRecord& record) {
    Conversation c;
    c.targetId = record.target_id;
    c.conversationType = record.category;
    c.title = record.title;
    c.isTop = record.is_top != 0;
    c.isHidden = record.hidden != 0;
    c.isBlocked = record.block_status != 0;
    c.unreadCount = record.unread_count;
    // Only a positive count sets the flag; zero or a negative count leaves it false.
    c.hasUnreadMention = record.mention_count > 0;
    c.draft = record.draft;
    // Without has_latest, latestMessage keeps the default that Conversation gives it.
    if (record.has_latest) c.latestMessage = messageFromRecord(record.latest_message);
    return c;
}

AccountInfo accountFromRecord(const ZeltCloud::AccountRecord& record) {
    AccountInfo a;
    a.type = record.type;
    a.id = record.account_id;
    a.name = record.name;
    a.uri = record.portrait_url;
    a.extra = record.extra;
    return a;
}

UserInfo userFromMember(const ZeltCloud::ChatroomMember& member) {
    UserInfo u;
    u.id = member.user_id;
    u.joinTime = member.join_time;
    return u;
}

}  // namespace ZeltIM
