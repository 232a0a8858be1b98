// Message: one message as the application layer and scripts see it, with
// its typed content (owned; copying a message copies its content).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imlib/app/message_content.h"

namespace ZeltIM {

// Message direction as scripts see it.
enum MessageDirection : int32_t {
    kMessageSent = 1,
    kMessageReceived = 2,
};

class Message : public SerializableObject {
public:
    Message() = default;
    Message(const Message& other);
    Message& operator=(const Message& other);
    Message(Message&&) noexcept = default;
    Message& operator=(Message&&) noexcept = default;
    ~Message() override = default;

    std::string serialize() const override;
    // Reads the members present with the right type; "content" is a string
    // holding {"objectName": ..., "object": ...}, the object read in script form.
    void unserialize(const std::string& text) override;

    // Same fields and equal contents.
    bool sameAs(const Message& other) const;

    int32_t conversationType = 0;
    std::string targetId;
    int32_t direction = 0;
    std::string senderUserId;
    int32_t status = 0;
    int64_t sentTime = 0;
    std::unique_ptr<MessageContent> content;
    int32_t messageId = -1;
    std::string messageUid;
    std::string source;
    // Sequence number of a message sent in this process; not in JSON.
    int32_t sendSequence = 0;
};

}  // namespace ZeltIM
