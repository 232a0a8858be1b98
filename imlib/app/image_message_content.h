// ImageMessageContent ("ZC:ImgMsg"): an image, sent as its remote address and
// a base64 thumbnail; the script form also shows the thumbnail's local path.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class ImageMessageContent : public BuiltinContent<ImageMessageContent, MediaMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:ImgMsg";
    static constexpr int32_t kFlags = kFlagStored | kFlagCountsUnread;

    std::string serialize() const override;
    std::string encode() const override;
    void decode(const std::string& text) override;
    int32_t mediaType() const override { return 1; }
    std::vector<uint8_t> thumbnail() const override;
    bool carriesData() const override { return true; }
    bool sameAs(const MessageContent& other) const override;

    int32_t burnDuration = 0;
};
using ImageMessageContentFactory = BuiltinContentFactory<ImageMessageContent>;

}  // namespace ZeltIM
