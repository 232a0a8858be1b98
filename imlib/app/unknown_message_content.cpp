#include "imlib/app/unknown_message_content.h"

#include "imlib/app/app_log.h"

namespace ZeltIM {

namespace {
constexpr const char* kTag = "UnknownMessageContent";
}

std::string UnknownMessageContent::serialize() const {
    log_info(kTag, "You not implement serialize function");
    return raw_;
}

void UnknownMessageContent::unserialize(const std::string& text) {
    log_info(kTag, "You not implement unserialize function");
    raw_ = text;
}

bool UnknownMessageContent::sameAs(const MessageContent& other) const {
    if (!MessageContent::sameAs(other)) return false;
    const auto& o = static_cast<const UnknownMessageContent&>(other);
    return objectName_ == o.objectName_ && raw_ == o.raw_;
}

}  // namespace ZeltIM
