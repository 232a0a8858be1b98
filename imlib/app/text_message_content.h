// TextMessageContent ("ZC:TxtMsg"): a text message; its text is what
// searches match.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class TextMessageContent : public BuiltinContent<TextMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:TxtMsg";
    static constexpr int32_t kFlags = kFlagStored | kFlagCountsUnread;

    std::string encode() const override;
    void decode(const std::string& text) override;
    std::string searchText() const override { return content; }
    bool sameAs(const MessageContent& other) const override;

    std::string content;
    int32_t burnDuration = 0;
};
using TextMessageContentFactory = BuiltinContentFactory<TextMessageContent>;

}  // namespace ZeltIM
