/*
 * Implements the parts shared by message contents: the object name taken from the factory,
 * comparison of the common fields, the base64 thumbnail form, and the "user" and "mentionedInfo"
 * members written and read by writeCommon and readCommon.
 */
#include "imlib/app/message_content.h"

#include <typeinfo>

#include "imlib/app/app_log.h"
#include "imlib/app/base64.h"

namespace ZeltIM {

std::string MessageContent::objectName() const {
    const MessageContentFactory* f = factory();
    return f ? f->objectName() : std::string();
}

bool MessageContent::sameAs(const MessageContent& other) const {
    // typeid compares dynamic types, so contents of different classes never match, even when their
    // common fields are equal.
    return typeid(*this) == typeid(other) && extra == other.extra && user == other.user && mention == other.mention;
}

bool MediaMessageContent::sameAs(const MessageContent& other) const {
    if (!MessageContent::sameAs(other)) return false;
    // The cast relies on the base check having confirmed that other has the same dynamic type.
    const auto& o = static_cast<const MediaMessageContent&>(other);
    return data == o.data && remoteUrl == o.remoteUrl && localPath == o.localPath;
}

std::string MediaMessageContent::thumbnailText() const { return base64Encode(data); }

void MediaMessageContent::readThumbnail(const json::Value& object, const char* name) {
    std::string text;
    // A missing or non-string member leaves data unchanged.
    if (json::readText(object, name, &text) != json::Read::ok) return;
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        // Only these four characters are dropped, so text wrapped over lines or carrying escaped
        // quotes is reduced to its base64 characters before decoding.
        if (c != '\n' && c != '\r' && c != '\\' && c != '"') clean += c;
    }
    data = base64Decode(clean);
}

void MessageContent::writeCommon(json::Writer& w) const {
    if (!user.empty()) {
        json::key(w, "user");
        user.writeTo(w);
    }
    if (mention.type != 0) {
        if (app_debug_level() < 1) log_debug("ddd", "the mentioned encode is %s", mention.serialize().c_str());
        json::key(w, "mentionedInfo");
        // Written in the short form, without isMentionedMe.
        mention.writeTo(w, false);
    }
}

void MessageContent::readCommon(const json::Value& object) {
    // A member of any other type is ignored, and the current value is kept.
    if (const json::Value* u = json::member(object, "user")) {
        if (u->IsObject()) {
            user.readFrom(*u);
        } else if (u->IsString()) {
            user.unserialize(std::string(u->GetString(), u->GetStringLength()));
        }
    }
    if (const json::Value* m = json::member(object, "mentionedInfo")) {
        if (m->IsObject()) {
            mention.readFrom(*m, false);
        } else if (m->IsString()) {
            mention.unserialize(std::string(m->GetString(), m->GetStringLength()), false);
        }
    }
}

}  // namespace ZeltIM
