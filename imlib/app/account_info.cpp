/*
 * Turns an AccountInfo into a JSON object keyed aType, aId, aName, aUri and aExtra, and reads it
 * back. unserialize returns without touching any member when the text does not parse as an object;
 * otherwise the json read helpers fill each member from its key.
 */
#include "imlib/app/account_info.h"

#include "imlib/app/app_log.h"

namespace ZeltIM {

namespace {
constexpr const char* kTag = "AccountInfo";
}

std::string AccountInfo::serialize() const {
    log_info(kTag, "serialize");
    rapidjson::StringBuffer buffer;
    json::Writer w(buffer);
    w.StartObject();
    json::member(w, "aType", type);
    json::member(w, "aId", id);
    json::member(w, "aName", name);
    json::member(w, "aUri", uri);
    json::member(w, "aExtra", extra);
    w.EndObject();
    return json::text(buffer);
}

void AccountInfo::unserialize(const std::string& text) {
    log_info(kTag, "unserialize");
    json::Document doc;
    if (!json::parseObject(text, &doc)) return;
    json::readInt(doc, "aType", &type);
    json::readText(doc, "aId", &id);
    json::readText(doc, "aName", &name);
    json::readText(doc, "aUri", &uri);
    json::readText(doc, "aExtra", &extra);
}

}  // namespace ZeltIM
