// A message type registered by the application at run time: its content is
// the raw JSON text, and its searchable field names pick the text that local
// searches match. The factory carries the type's name, flags and field names.
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

class UserDefineMessageContentFactory;

class UserDefineMessageContent : public MessageContent {
public:
    UserDefineMessageContent(const UserDefineMessageContentFactory* factory, std::vector<std::string> fields)
        : factory_(factory), fields_(std::move(fields)) {}

    std::string encode() const override { return raw_; }
    void decode(const std::string& text) override { raw_ = text; }
    const MessageContentFactory* factory() const override;
    std::unique_ptr<MessageContent> clone() const override {
        return std::make_unique<UserDefineMessageContent>(*this);
    }
    // The string members named by the searchable fields, at the top level or
    // one object down, in field order then member order, joined with "\n".
    std::string searchText() const override;
    bool sameAs(const MessageContent& other) const override;

    const std::string& raw() const { return raw_; }

private:
    const UserDefineMessageContentFactory* factory_;
    std::vector<std::string> fields_;
    std::string raw_;
};

class UserDefineMessageContentFactory final : public MessageContentFactory {
public:
    UserDefineMessageContentFactory(std::string object_name, int32_t flags, std::vector<std::string> fields)
        : objectName_(std::move(object_name)), flags_(flags), fields_(std::move(fields)) {}

    std::string objectName() const override { return objectName_; }
    int32_t flags() const override { return flags_; }
    std::vector<std::string> makeArgs() const override { return fields_; }
    std::unique_ptr<MessageContent> create(const std::vector<std::string>& args) const override {
        return std::make_unique<UserDefineMessageContent>(this, args);
    }

private:
    std::string objectName_;
    int32_t flags_;
    std::vector<std::string> fields_;
};

}  // namespace ZeltIM
