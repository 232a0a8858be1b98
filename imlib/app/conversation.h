// Conversation: one conversation as scripts see it, with its latest message.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/app/message.h"

namespace ZeltIM {

class Conversation : public SerializableObject {
public:
    // Empty text when the target id is empty. The flags are written as the
    // numbers 0 or 1, and the latest message as a string holding its JSON
    // under "lastestMsg" (the name scripts read).
    std::string serialize() const override;
    // Reads only "targetId" and "conversationType".
    void unserialize(const std::string& text) override;
    ~Conversation() override = default;

    int32_t conversationType = 0;
    std::string targetId;
    bool isTop = false;
    bool isHidden = false;
    bool isBlocked = false;
    std::string draft;
    std::string title;
    int32_t unreadCount = 0;
    bool hasUnreadMention = false;
    Message latestMessage;
    int32_t matchCount = 0;
};

}  // namespace ZeltIM
