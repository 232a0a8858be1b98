// Sending a message: save first when its type is stored, send through the
// client core, and carry the outcome back to the listeners.
#include "imlib/app/app_log.h"
#include "imlib/app/core_slots.h"
#include "imlib/app/core_text.h"
#include "imlib/app/media_preparation.h"
#include "imlib/app/message_module.h"
#include "imlib/app/notify_msg_event.h"
#include "imlib/app/platform.h"
#include "imlib/core/client.h"

namespace ZeltIM {

using ZeltCloud::ZCloudClient;

namespace {
constexpr const char* kTag = "MessageModule";
// Every send starts in stored mode, unregistered types included. Only types with kFlagStatus
// switch to the status mode.
constexpr int32_t kSendModeStored = 3;
constexpr int32_t kSendModeStatus = 1;
// A code the server answers for a message it had already accepted.
constexpr int32_t kAlreadySent = 21502;

// The client core's acknowledgement of one sent message: carries a copy of
// the message, reports once and is then gone.
class MessageRequestCallback final : public ZeltCloud::PublishAckListener {
public:
    explicit MessageRequestCallback(Message message) : message_(std::move(message)) {}

    // Code 0 and kAlreadySent both count as a successful send: they take the core's uid and time
    // and set status kSendSent. Any other code sets kSendFailed and leaves uid and time as they
    // were copied. In both cases the code becomes the event's count.
    void result(int32_t code, const std::string& uid, int64_t time) override {
        std::unique_ptr<MessageRequestCallback> self(this);  // the core reports once
        NotifyMsgEvent::Kind kind = NotifyMsgEvent::kSendFailed;
        if (code == 0 || code == kAlreadySent) {
            message_.messageUid = uid;
            message_.sentTime = time;
            message_.status = ZeltCloud::kSendSent;
            kind = NotifyMsgEvent::kSent;
        } else {
            message_.status = ZeltCloud::kSendFailed;
        }
        // Moving message_ into the event leaves this object with nothing more to do, and it is
        // deleted as result returns.
        platform().post(std::make_unique<NotifyMsgEvent>(kind, std::move(message_), code));
    }

private:
    Message message_;
};
}  // namespace

// The returned Message and the acknowledgement's copy are separate objects. Only the
// acknowledgement's copy later gets the uid, time and final status, through the posted event.
Message MessageModule::sendMessage(int32_t conversationType, const std::string& targetId,
                                   std::unique_ptr<MessageContent> content, const std::string& pushText,
                                   const std::string& appData, const std::vector<std::string>& mentionedUserIds) {
    Message message;
    message.conversationType = conversationType;
    message.targetId = targetId;
    message.direction = kMessageSent;
    message.senderUserId = currentUser();
    message.status = ZeltCloud::kSendSending;
    message.messageId = 0;
    // fetch_add gives each call its own number, even across threads. The first send gets 0 and the
    // next gets 1. The counter also advances for null content and refused sends.
    message.sendSequence = send_sequence_.fetch_add(1);
    // With null content, nothing is saved, sent or posted, and the caller gets back a message
    // still marked as sending.
    if (!content) return message;
    const std::string object_name = content->objectName();
    log_debug(kTag, "send message conversationType(%d), targetId(%s), contentType(%s)", conversationType,
              targetId.c_str(), object_name.c_str());

    // Refusals before anything is stored: the outcome is a send error.
    int32_t refusal = 0;
    // Checked first because the slots are also what send_msg later receives as the mentioned-user
    // array.
    const auto slots = coreSlots(mentionedUserIds);
    if (!slots) {
        log_error(kTag, "mentioned user id longer than %zu bytes or holding a zero byte", kCoreSlotBytes - 1);
        refusal = ZeltCloud::kResultParameterInvalid;
    } else if (content->isMedia()) {
        auto& media = static_cast<MediaMessageContent&>(*content);
        const std::string remote = platform().nativePath(media.remoteUrl);
        // Media is prepared only when the native form of remoteUrl is empty or starts with 'h' or
        // 'H'. Any other first character skips preparation. A result other than ready refuses the
        // send, and the thumbnail limit is kMaxThumbnailBytes (1 << 20 = 1048576 bytes).
        if ((remote.empty() || remote[0] == 'h' || remote[0] == 'H') &&
            prepareMedia(media, kMaxThumbnailBytes) != MediaPreparation::ready)
            refusal = ZeltCloud::kResultParameterInvalid;
    }
    // A refused message is neither saved nor sent. The posted copy has status kSendFailed and the
    // refusal code as its count, while the returned message keeps status sending and messageId 0.
    if (refusal != 0) {
        message.content = std::move(content);
        Message failed = message;
        failed.status = ZeltCloud::kSendFailed;
        platform().post(std::make_unique<NotifyMsgEvent>(NotifyMsgEvent::kSendFailed, std::move(failed), refusal));
        return message;
    }

    // Encoded before the content is moved into the message. The same text is both saved and sent.
    const std::string encoded = content->encode();
    int32_t send_mode = kSendModeStored;
    if (const MessageContentFactory* factory = content->factory()) {
        const int32_t flags = factory->flags();
        if (flags & kFlagStored) {
            // Saved with status sending before the send starts, and the resulting id is then
            // passed to send_msg.
            const int32_t id = ZCloudClient::save_msg(coreText(targetId), conversationType, coreText(object_name),
                                                      coreText(message.senderUserId), encoded.c_str(), false, 0,
                                                      ZeltCloud::kSendSending, 0, content->searchText().c_str(), "");
            // A save the client core refused leaves no local copy.
            message.messageId = id > 0 ? id : 0;
        }
        if (flags & kFlagStatus) send_mode = kSendModeStatus;
    } else {
        // With no factory there is no save, so messageId stays 0, and the mode stays stored.
        log_warn(kTag, "error, unregister message type(%s)", object_name.c_str());
    }
    // Read before the move, because content is empty afterwards.
    const bool mentions = content->mention.type != 0;
    message.content = std::move(content);

    // The copy is taken after messageId is settled and the content is attached, so the
    // acknowledgement carries the saved id. The callback deletes itself when the core reports.
    auto* callback = new MessageRequestCallback(message);
    log_debug(kTag, "before send");
    log_debug(kTag, "%s", mentions ? "mentioned message" : "not mentioned message");
    log_debug(kTag, "send message content %s", encoded.c_str());
    // The mention count is the size of mentionedUserIds. An empty list passes nullptr with a count
    // of 0.
    ZCloudClient::send_msg(conversationType, coreText(targetId), send_mode, coreText(object_name), encoded.c_str(),
                           coreText(pushText), coreText(appData), message.messageId,
                           slots->empty() ? nullptr : slots->data(), static_cast<int32_t>(mentionedUserIds.size()),
                           callback, mentions);
    return message;
}

}  // namespace ZeltIM
