// UserInfo: a user as the script side sees it (id, name, portrait), written
// into contents as "user" and into chatroom member lists.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/app/json_text.h"

namespace ZeltIM {

class UserInfo {
public:
    virtual ~UserInfo() = default;

    // Empty text when the id is empty.
    std::string serialize() const;
    // Needs an object with a string "id"; otherwise nothing changes.
    void unserialize(const std::string& text);
    std::string encode() const { return serialize(); }
    void decode(const std::string& text) { unserialize(text); }

    bool empty() const { return id.empty(); }
    // Writes the object; the caller checks empty() first.
    void writeTo(json::Writer& w) const;
    void readFrom(const json::Value& object);

    bool operator==(const UserInfo& o) const {
        return id == o.id && name == o.name && portrait == o.portrait && joinTime == o.joinTime;
    }

    std::string id;
    std::string name;
    std::string portrait;
    // Only from chatroom member records; in no JSON form.
    int64_t joinTime = 0;
};

}  // namespace ZeltIM
