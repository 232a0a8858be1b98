// CMessageCommand: sends one chat message as an UpStreamMessage PUBLISH on
// the topic of its conversation category and send mode, then records the
// outcome of the stored message and reports it to a PublishAckListener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

// Bytes of one recipient slot handed over by the message module; the slot
// holds a NUL-terminated user id.
constexpr size_t kRecipientSlotBytes = 322;

// Content limits in bytes: a message whose content is this long or longer is
// refused with 30016.
constexpr uint32_t kMaxContentBytes = 0x20000;       // 131072
constexpr uint32_t kMaxVoiceContentBytes = 0x50000;  // 327680, for "ZC:VcMsg"

struct OutgoingMessage {
    std::string target_id;
    int32_t category = 0;
    // 1: status message (sent with qos 0, not acknowledged), 2 and others:
    // see the topic rule in message_topic().
    int32_t send_mode = 0;
    std::string object_name;  // e.g. "ZC:TxtMsg"
    std::string content;      // encoded content
    std::string push_text;
    std::string app_data;
    // Registry flags of the object name, plus 4 when the caller asks; sent
    // as sessionId.
    int32_t flags = 0;
    // Row id of the stored message; 0 when it is not stored.
    int32_t local_message_id = 0;
    // Recipients of a directed message (kept for categories 2, 3 and 12).
    std::vector<std::string> users;
    // A message that is not a chat message of its conversation (a recall):
    // sent with qos 1 on this topic to `publish_target` instead of the
    // category's topic and the target id. Empty for chat messages.
    std::string topic;
    std::string publish_target;
    // Tag of the command's log lines.
    const char* log_tag = "send_msg";
};

// Writes the UpStreamMessage of `message` into *out (replacing what it held):
// sessionId (the flags), classname, content, pushText and appData when not
// empty, every recipient, i9 = 0 and, when positive, i10 = the stored send
// time, in field-number order and straight from the message's own strings.
// The schema's generic encoder writes the same bytes, except that it moves
// string fields of 2048 bytes or more to the end.
void encode_upstream_message(const OutgoingMessage& message, int64_t stored_send_time, std::string* out);

class CMessageCommand final : public CCommand {
public:
    // `listener` is not owned.
    CMessageCommand(OutgoingMessage message, PublishAckListener* listener);

    // Topic and qos of a message: the category's base topic with the send
    // mode's suffix; mode 1 sends with qos 0, anything else with qos 1.
    static std::string message_topic(int32_t category, int32_t send_mode, int32_t* qos);

    // User ids from `count` recipient slots of kRecipientSlotBytes each; an
    // id is the slot's text up to its first 0 byte (the whole slot when it
    // has none).
    static std::vector<std::string> users_from_slots(const char* slots, size_t count);

private:
    bool send() override;
    void finish() override;
    // Reports a failure that happened before the message reached the channel.
    void fail_before_send(int32_t code);

    OutgoingMessage message_;
    std::string topic_;
    std::string publish_target_;
    int32_t qos_ = 1;
    PublishAckListener* listener_;
};

}  // namespace ZeltCloud
