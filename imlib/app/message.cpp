/*
 * Copies, compares and converts Message to and from the script JSON. Copying clones the content,
 * so each message owns its own. serialize writes the fields plus the content's object name and
 * text. unserialize reads the scalar fields, then unwraps "content" and asks MessageTypeRegistry
 * for the content class, falling back to UnknownMessageContent for an unregistered name.
 */
#include "imlib/app/message.h"

#include "imlib/app/app_log.h"
#include "imlib/app/message_type_registry.h"
#include "imlib/app/unknown_message_content.h"

namespace ZeltIM {

namespace {
constexpr const char* kTag = "Message";
}

Message::Message(const Message& other)
    : conversationType(other.conversationType),
      targetId(other.targetId),
      direction(other.direction),
      senderUserId(other.senderUserId),
      status(other.status),
      sentTime(other.sentTime),
      content(other.content ? other.content->clone() : nullptr),
      messageId(other.messageId),
      messageUid(other.messageUid),
      source(other.source),
      sendSequence(other.sendSequence) {}

Message& Message::operator=(const Message& other) {
    // The copy is built first and then move-assigned, so if copying throws, this message is left
    // as it was.
    if (this != &other) *this = Message(other);
    return *this;
}

std::string Message::serialize() const {
    log_debug(kTag, "serialize");
    rapidjson::StringBuffer buffer;
    json::Writer w(buffer);
    w.StartObject();
    json::member(w, "conversationType", conversationType);
    json::member(w, "targetId", targetId);
    json::member(w, "direction", direction);
    json::member(w, "senderUserId", senderUserId);
    json::member(w, "status", status);
    // A zero sentTime is left out, and messageUid and source are likewise left out when empty.
    if (sentTime != 0) {
        json::key(w, "sentTime");
        w.Int64(sentTime);
    }
    if (content) {
        json::member(w, "objectName", content->objectName());
        // The content's serialize text goes in as a string member, not as nested JSON.
        json::member(w, "content", content->serialize());
    }
    json::member(w, "messageId", messageId);
    json::memberWhenSet(w, "messageUid", messageUid);
    json::memberWhenSet(w, "source", source);
    w.EndObject();
    return json::text(buffer);
}

void Message::unserialize(const std::string& text) {
    log_debug(kTag, "unserialize");
    json::Document doc;
    if (!json::parseObject(text, &doc)) return;
    // Each read leaves its field unchanged when the member is missing or has the wrong type.
    json::readInt(doc, "conversationType", &conversationType);
    json::readText(doc, "targetId", &targetId);
    json::readInt(doc, "direction", &direction);
    json::readText(doc, "senderUserId", &senderUserId);
    json::readInt(doc, "status", &status);
    json::readInt64(doc, "sentTime", &sentTime);
    json::readInt(doc, "messageId", &messageId);

    std::string wrapped;
    // When "content" is missing, is not a string or does not hold an object, the earlier content
    // is kept.
    if (json::readText(doc, "content", &wrapped) != json::Read::ok) return;
    json::Document inner;
    if (!json::parseObject(wrapped, &inner)) return;
    std::string object_name;
    std::string object;
    json::readText(inner, "objectName", &object_name);
    json::readText(inner, "object", &object);
    const MessageTypeRegistry& registry = MessageTypeRegistry::instance();
    if (registry.find(object_name)) {
        content = registry.makeContent(object_name, object, MessageTypeRegistry::Form::script);
    } else {
        auto unknown = std::make_unique<UnknownMessageContent>();
        unknown->unserialize(object);
        content = std::move(unknown);
    }
}

bool Message::sameAs(const Message& o) const {
    // Two null contents count as equal; one null and one set do not.
    const bool same_content = content && o.content ? content->sameAs(*o.content) : !content && !o.content;
    return same_content && conversationType == o.conversationType && targetId == o.targetId &&
           direction == o.direction && senderUserId == o.senderUserId && status == o.status &&
           sentTime == o.sentTime && messageId == o.messageId && messageUid == o.messageUid && source == o.source &&
           sendSequence == o.sendSequence;
}

}  // namespace ZeltIM
