// StatusMessageContent ("ZC:StatusMsg"): a status carried as a type and a
// text. It has no script form.
#pragma once

#include "imlib/app/typed_text_content.h"

namespace ZeltIM {

class StatusMessageContent : public TypedTextContent<StatusMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:StatusMsg";
    static constexpr int32_t kFlags = kFlagStored | kFlagCountsUnread;

    // Not offered: an info line, empty text, respectively no change.
    std::string serialize() const override;
    void unserialize(const std::string& text) override;
};
using StatusMessageContentFactory = BuiltinContentFactory<StatusMessageContent>;

}  // namespace ZeltIM
