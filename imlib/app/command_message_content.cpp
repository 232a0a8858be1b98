/*
 * Encodes a command as JSON with name and data always, extra only when set, and then the common
 * fields. decode accepts any JSON object and reads whichever keys the helpers find. sameAs
 * compares name and data once the base comparison passes.
 */
#include "imlib/app/command_message_content.h"

namespace ZeltIM {

std::string CommandMessageContent::encode() const {
    return writeObject([&](json::Writer& w) {
        json::member(w, "name", name);
        json::member(w, "data", data);
        json::memberWhenSet(w, "extra", extra);
        writeCommon(w);
    });
}

void CommandMessageContent::decode(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, &doc)) return;
    json::readText(doc, "name", &name);
    json::readText(doc, "data", &data);
    json::readText(doc, "extra", &extra);
    readCommon(doc);
}

bool CommandMessageContent::sameAs(const MessageContent& other) const {
    if (!MessageContent::sameAs(other)) return false;
    const auto& o = static_cast<const CommandMessageContent&>(other);
    return name == o.name && data == o.data;
}

}  // namespace ZeltIM
