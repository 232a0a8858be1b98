// Wire form shared by the custom and the status content: a "content" text
// (or object kept as text) with an optional "type".
#pragma once

#include "imlib/app/message_content.h"

namespace ZeltIM {

template <class Derived>
class TypedTextContent : public BuiltinContent<Derived> {
public:
    std::string encode() const override {
        return MessageContent::writeObject([&](json::Writer& w) {
            json::member(w, "content", content);
            json::memberWhenSet(w, "type", type);
            json::memberWhenSet(w, "extra", this->extra);
            this->writeCommon(w);
        });
    }
    void decode(const std::string& text) override {
        json::Document doc;
        if (!json::parseObject(text, &doc) || !json::member(doc, "content")) return;
        json::readText(doc, "content", &content, true);
        json::readText(doc, "type", &type);
        json::readText(doc, "extra", &this->extra, true);
        this->readCommon(doc);
    }
    bool sameAs(const MessageContent& other) const override {
        if (!MessageContent::sameAs(other)) return false;
        const auto& o = static_cast<const TypedTextContent&>(other);
        return type == o.type && content == o.content;
    }

    std::string type;
    std::string content;
};

}  // namespace ZeltIM
