// FileMessageContent ("ZC:FileMsg"): a file, sent as its remote address with
// name, type, size and local path; its name is what searches match.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class FileMessageContent : public BuiltinContent<FileMessageContent, MediaMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:FileMsg";
    static constexpr int32_t kFlags = kFlagStored | kFlagCountsUnread;

    std::string encode() const override;
    void decode(const std::string& text) override;
    std::string searchText() const override { return name; }
    int32_t mediaType() const override { return 100; }
    bool sameAs(const MessageContent& other) const override;

    std::string name;
    std::string type;
    uint32_t size = 0;
    // The local path is MediaMessageContent::localPath.
};
using FileMessageContentFactory = BuiltinContentFactory<FileMessageContent>;

}  // namespace ZeltIM
