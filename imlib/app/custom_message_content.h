// CustomMessageContent ("ZC:CustomMsg"): application-defined content carried
// as a type and a text.
#pragma once

#include "imlib/app/typed_text_content.h"

namespace ZeltIM {

class CustomMessageContent : public TypedTextContent<CustomMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:CustomMsg";
    static constexpr int32_t kFlags = kFlagStored | kFlagCountsUnread;
};
using CustomMessageContentFactory = BuiltinContentFactory<CustomMessageContent>;

}  // namespace ZeltIM
