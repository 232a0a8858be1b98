// NotificationMessageContent ("ZC:InfoNtf"): an information notice (type and
// message) shown in a conversation; stored but not counted as unread.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class NotificationMessageContent : public BuiltinContent<NotificationMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:InfoNtf";
    static constexpr int32_t kFlags = kFlagStored;

    std::string encode() const override;
    void decode(const std::string& text) override;
    bool sameAs(const MessageContent& other) const override;

    std::string type;
    std::string message;
};
using NotificationMessageContentFactory = BuiltinContentFactory<NotificationMessageContent>;

}  // namespace ZeltIM
