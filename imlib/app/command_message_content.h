// CommandMessageContent ("ZC:CmdMsg"): a command (name and data) for the
// receiving application; neither stored nor counted.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class CommandMessageContent : public BuiltinContent<CommandMessageContent> {
public:
    static constexpr const char* kObjectName = "ZC:CmdMsg";
    static constexpr int32_t kFlags = 0;

    std::string encode() const override;
    void decode(const std::string& text) override;
    bool sameAs(const MessageContent& other) const override;

    std::string name;
    std::string data;
};
using CommandMessageContentFactory = BuiltinContentFactory<CommandMessageContent>;

}  // namespace ZeltIM
