#include "imlib/app/user_info.h"

namespace ZeltIM {

std::string UserInfo::serialize() const {
    if (id.empty()) return std::string();
    rapidjson::StringBuffer buffer;
    json::Writer w(buffer);
    writeTo(w);
    return json::text(buffer);
}

void UserInfo::writeTo(json::Writer& w) const {
    w.StartObject();
    json::member(w, "id", id);
    json::memberWhenSet(w, "name", name);
    json::memberWhenSet(w, "icon", portrait);
    w.EndObject();
}

void UserInfo::unserialize(const std::string& text) {
    json::Document doc;
    if (json::parseObject(text, &doc)) readFrom(doc);
}

void UserInfo::readFrom(const json::Value& object) {
    if (json::readText(object, "id", &id) != json::Read::ok) return;
    json::readText(object, "name", &name);
    if (json::readText(object, "icon", &portrait) == json::Read::missing) json::readText(object, "portrait", &portrait);
}

}  // namespace ZeltIM
