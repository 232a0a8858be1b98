// MentionedInfo: who a message mentions (type 0 none, 2 the users of
// userIdList), with the mention text and, in its full form, whether the
// signed-in user is mentioned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imlib/app/json_text.h"

namespace ZeltIM {

class MentionedInfo {
public:
    virtual ~MentionedInfo() = default;

    // Without isMentionedMe; empty text when the type is 0.
    std::string serialize() const { return serialize(false); }
    void unserialize(const std::string& text) { unserialize(text, false); }
    // With isMentionedMe when with_me.
    std::string serialize(bool with_me) const;
    // Empty text sets type 0; otherwise needs an object with an integer "type".
    void unserialize(const std::string& text, bool with_me);

    void writeTo(json::Writer& w, bool with_me) const;
    void readFrom(const json::Value& object, bool with_me);

    bool operator==(const MentionedInfo& o) const {
        return type == o.type && userIdList == o.userIdList && mentionedContent == o.mentionedContent &&
               isMentionedMe == o.isMentionedMe;
    }

    int32_t type = 0;
    // Read back front-first: the list holds the JSON array in reverse order.
    std::vector<std::string> userIdList;
    std::string mentionedContent;
    bool isMentionedMe = false;
};

}  // namespace ZeltIM
