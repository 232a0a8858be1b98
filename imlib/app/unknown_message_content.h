// UnknownMessageContent: the content of a message whose object name is not
// registered; it keeps the name and the raw text unchanged in every form.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class UnknownMessageContent : public MessageContent {
public:
    UnknownMessageContent() = default;
    UnknownMessageContent(std::string object_name, std::string raw)
        : objectName_(std::move(object_name)), raw_(std::move(raw)) {}

    // Both log that the script form is not offered and pass the raw text.
    std::string serialize() const override;
    void unserialize(const std::string& text) override;
    std::string encode() const override { return raw_; }
    void decode(const std::string& text) override { raw_ = text; }
    const MessageContentFactory* factory() const override { return nullptr; }
    std::unique_ptr<MessageContent> clone() const override { return std::make_unique<UnknownMessageContent>(*this); }
    std::string objectName() const override { return objectName_; }
    bool sameAs(const MessageContent& other) const override;

    const std::string& raw() const { return raw_; }

private:
    std::string objectName_;
    std::string raw_;
};

}  // namespace ZeltIM
