/*
 * StatusMessageContent has no serialized form: both methods only write an info line, and
 * serialize() returns an empty string.
 */
#include "imlib/app/status_message_content.h"

#include "imlib/app/app_log.h"

namespace ZeltIM {

namespace {
constexpr const char* kTag = "StatusMessageContent";
}

std::string StatusMessageContent::serialize() const {
    log_info(kTag, "You not implement serialize function");
    return std::string();
}

void StatusMessageContent::unserialize(const std::string&) { log_info(kTag, "You not implement unserialize function"); }

}  // namespace ZeltIM
