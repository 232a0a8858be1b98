#include "imlib/app/text_message_content.h"

#include "imlib/app/app_log.h"

namespace ZeltIM {

std::string TextMessageContent::encode() const {
    return writeObject([&](json::Writer& w) {
        json::member(w, "content", content);
        json::memberWhenSet(w, "burnDuration", burnDuration);
        json::memberWhenSet(w, "extra", extra);
        writeCommon(w);
    });
}

void TextMessageContent::decode(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, &doc) || !json::member(doc, "content")) return;
    if (json::readText(doc, "content", &content, true) == json::Read::wrong_type)
        log_error("TxtMsgContent", "Message content invaild");
    json::readInt(doc, "burnDuration", &burnDuration);
    if (json::readText(doc, "extra", &extra, true) == json::Read::wrong_type) log_error("TxtMsgContent", "extra invaild");
    readCommon(doc);
}

bool TextMessageContent::sameAs(const MessageContent& other) const {
    if (!MessageContent::sameAs(other)) return false;
    const auto& o = static_cast<const TextMessageContent&>(other);
    return content == o.content && burnDuration == o.burnDuration;
}

}  // namespace ZeltIM
