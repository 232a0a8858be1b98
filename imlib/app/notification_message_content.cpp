/*
 * Writes and reads the JSON wire form of an information notice, and compares two notices.
 */
#include "imlib/app/notification_message_content.h"

namespace ZeltIM {

std::string NotificationMessageContent::encode() const {
    return writeObject([&](json::Writer& w) {
        json::member(w, "type", type);
        json::member(w, "message", message);
        json::memberWhenSet(w, "extra", extra);
        writeCommon(w);
    });
}

void NotificationMessageContent::decode(const std::string& text) {
    json::Document doc;
    // Text that is not a JSON object leaves every field as it was.
    if (!json::parseObject(text, &doc)) return;
    json::readText(doc, "type", &type);
    json::readText(doc, "message", &message, true);
    json::readText(doc, "extra", &extra, true);
    readCommon(doc);
}

bool NotificationMessageContent::sameAs(const MessageContent& other) const {
    // The base comparison runs first; after it, only type and message are compared, not extra.
    if (!MessageContent::sameAs(other)) return false;
    const auto& o = static_cast<const NotificationMessageContent&>(other);
    return type == o.type && message == o.message;
}

}  // namespace ZeltIM
