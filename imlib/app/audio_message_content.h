// AudioMessageContent ("ZC:VcMsg"): a voice message, its encoded sound as
// text with its duration in seconds.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class AudioMessageContent : public BuiltinContent<AudioMessageContent, MediaMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:VcMsg";
    static constexpr int32_t kFlags = kFlagStored | kFlagCountsUnread;

    std::string encode() const override;
    void decode(const std::string& text) override;
    int32_t mediaType() const override { return 2; }
    bool sameAs(const MessageContent& other) const override;

    int32_t duration = 0;
    int32_t burnDuration = 0;
    std::string content;
};
using AudioMessageContentFactory = BuiltinContentFactory<AudioMessageContent>;

}  // namespace ZeltIM
