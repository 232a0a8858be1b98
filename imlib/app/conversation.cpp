/*
 * Writes a conversation to the JSON object scripts read, and reads back from such an object its
 * target id and type.
 */
#include "imlib/app/conversation.h"

#include "imlib/app/app_log.h"

namespace ZeltIM {

namespace {
constexpr const char* kTag = "Conversation";
}

std::string Conversation::serialize() const {
    log_info(kTag, "serialize");
    // An empty target id gives empty text rather than an empty object, whatever the other fields
    // hold.
    if (targetId.empty()) return std::string();
    rapidjson::StringBuffer buffer;
    json::Writer w(buffer);
    w.StartObject();
    json::member(w, "targetId", targetId);
    json::member(w, "conversationType", conversationType);
    json::member(w, "title", title);
    json::member(w, "draft", draft);
    json::member(w, "unreadCount", unreadCount);
    json::member(w, "m_hasUnreadMention", hasUnreadMention ? 1 : 0);
    json::member(w, "isTop", isTop ? 1 : 0);
    json::member(w, "isHidden", isHidden ? 1 : 0);
    json::member(w, "isBlocked", isBlocked ? 1 : 0);
    json::member(w, "lastestMsg", latestMessage.serialize());
    json::member(w, "matchCount", matchCount);
    w.EndObject();
    return json::text(buffer);
}

void Conversation::unserialize(const std::string& text) {
    log_info(kTag, "unserialize");
    json::Document doc;
    // Text that is not a JSON object leaves every field as it was, and a member that is missing or
    // of the wrong type leaves its field unchanged too.
    if (!json::parseObject(text, &doc)) return;
    json::readText(doc, "targetId", &targetId);
    json::readInt(doc, "conversationType", &conversationType);
}

}  // namespace ZeltIM
