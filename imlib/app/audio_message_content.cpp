/*
 * Writes a voice message as JSON: content and duration always, burnDuration and extra only when
 * set, followed by the fields that writeCommon adds. decode leaves every member as it was unless
 * the text is an object that has a content key.
 */
#include "imlib/app/audio_message_content.h"

namespace ZeltIM {

std::string AudioMessageContent::encode() const {
    return writeObject([&](json::Writer& w) {
        json::member(w, "content", content);
        json::member(w, "duration", duration);
        json::memberWhenSet(w, "burnDuration", burnDuration);
        json::memberWhenSet(w, "extra", extra);
        writeCommon(w);
    });
}

void AudioMessageContent::decode(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, &doc) || !json::member(doc, "content")) return;
    json::readText(doc, "content", &content);
    json::readInt(doc, "duration", &duration);
    json::readInt(doc, "burnDuration", &burnDuration);
    json::readText(doc, "extra", &extra);
    readCommon(doc);
}

bool AudioMessageContent::sameAs(const MessageContent& other) const {
    // The media base comparison must succeed before duration, burnDuration and content are
    // compared.
    if (!MediaMessageContent::sameAs(other)) return false;
    const auto& o = static_cast<const AudioMessageContent&>(other);
    return duration == o.duration && burnDuration == o.burnDuration && content == o.content;
}

}  // namespace ZeltIM
