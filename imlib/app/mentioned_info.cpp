/*
 * Writes and reads MentionedInfo's JSON, either as a whole text (serialize/unserialize) or inside
 * another object (writeTo/readFrom). The whole-text forms only parse or produce the text and leave
 * the member work to writeTo and readFrom. with_me adds or reads isMentionedMe.
 */
#include "imlib/app/mentioned_info.h"

namespace ZeltIM {

std::string MentionedInfo::serialize(bool with_me) const {
    if (type == 0) return std::string();
    rapidjson::StringBuffer buffer;
    json::Writer w(buffer);
    writeTo(w, with_me);
    return json::text(buffer);
}

void MentionedInfo::writeTo(json::Writer& w, bool with_me) const {
    w.StartObject();
    json::member(w, "type", type);
    // userIdList goes out in stored order, so reading ["a","b"] and writing it back gives
    // ["b","a"].
    if (type == 2 && !userIdList.empty()) {
        json::key(w, "userIdList");
        w.StartArray();
        for (const auto& id : userIdList) json::string(w, id);
        w.EndArray();
    }
    json::memberWhenSet(w, "mentionedContent", mentionedContent);
    if (with_me) {
        json::key(w, "isMentionedMe");
        w.Bool(isMentionedMe);
    }
    w.EndObject();
}

void MentionedInfo::unserialize(const std::string& text, bool with_me) {
    if (text.empty()) {
        type = 0;
        return;
    }
    json::Document doc;
    if (json::parseObject(text, &doc)) readFrom(doc, with_me);
}

void MentionedInfo::readFrom(const json::Value& object, bool with_me) {
    // Without an integer "type" nothing changes. A missing userIdList keeps the old list, and
    // non-string entries are skipped.
    if (json::readInt(object, "type", &type) != json::Read::ok) return;
    if (const json::Value* list = json::member(object, "userIdList"); list && list->IsArray()) {
        userIdList.clear();
        for (const auto& id : list->GetArray()) {
            if (id.IsString()) userIdList.insert(userIdList.begin(), std::string(id.GetString(), id.GetStringLength()));
        }
    }
    json::readText(object, "mentionedContent", &mentionedContent);
    if (with_me) {
        // Reset first, so an absent member reads as false.
        isMentionedMe = false;
        json::readBool(object, "isMentionedMe", &isMentionedMe);
    }
}

}  // namespace ZeltIM
