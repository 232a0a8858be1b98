// VideoMessageContent ("ZC:VidMsg"): a video, sent as its remote address, a
// base64 thumbnail and the thumbnail's local path. It has no script form.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class VideoMessageContent : public BuiltinContent<VideoMessageContent, MediaMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:VidMsg";
    static constexpr int32_t kFlags = kFlagStored | kFlagCountsUnread;

    // Not offered: an info line, empty text, respectively no change.
    std::string serialize() const override;
    void unserialize(const std::string& text) override;
    std::string encode() const override;
    void decode(const std::string& text) override;
    int32_t mediaType() const override { return 3; }
    std::vector<uint8_t> thumbnail() const override;
    bool carriesData() const override { return true; }
};
using VideoMessageContentFactory = BuiltinContentFactory<VideoMessageContent>;

}  // namespace ZeltIM
