/*
 * Collects the singleton factory of each of the nine built-in content classes into one list,
 * starting with text and ending with status.
 */
#include "imlib/app/builtin_factories.h"

#include "imlib/app/audio_message_content.h"
#include "imlib/app/command_message_content.h"
#include "imlib/app/custom_message_content.h"
#include "imlib/app/file_message_content.h"
#include "imlib/app/image_message_content.h"
#include "imlib/app/notification_message_content.h"
#include "imlib/app/status_message_content.h"
#include "imlib/app/text_message_content.h"
#include "imlib/app/video_message_content.h"

namespace ZeltIM {

const std::vector<const MessageContentFactory*>& builtinContentFactories() {
    // A function-local static is built once, on the first call, even when several threads make
    // that call together. Every caller receives a reference to this same vector for the life of
    // the process.
    static const std::vector<const MessageContentFactory*> factories = {
        &TextMessageContentFactory::instance(),     &ImageMessageContentFactory::instance(),
        &AudioMessageContentFactory::instance(),    &CommandMessageContentFactory::instance(),
        &NotificationMessageContentFactory::instance(), &FileMessageContentFactory::instance(),
        &VideoMessageContentFactory::instance(),    &CustomMessageContentFactory::instance(),
        &StatusMessageContentFactory::instance(),
    };
    return factories;
}

}  // namespace ZeltIM
