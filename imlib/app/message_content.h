// MessageContent: the typed content of a message, with its wire form (what
// the client core sends and stores: encode/decode) and its script form (what
// scripts see: serialize/unserialize). MessageContentFactory makes the content
// class of one object name; MediaMessageContent adds the media fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imlib/app/json_text.h"
#include "imlib/app/mentioned_info.h"
#include "imlib/app/user_info.h"

namespace ZeltIM {

class MessageContent;

// Base of everything that has a script JSON form.
class SerializableObject {
public:
    virtual std::string serialize() const = 0;
    virtual void unserialize(const std::string& text) = 0;
    virtual ~SerializableObject() = default;
};

// Flags a factory reports for its type.
enum MessageTypeFlag : int32_t {
    kFlagStored = 1,       // stored locally
    kFlagCountsUnread = 2,  // counts as unread
    kFlagStatus = 16,      // status message (sent without storing on the server)
};

class MessageContentFactory {
public:
    virtual ~MessageContentFactory() = default;
    virtual std::string objectName() const = 0;
    virtual int32_t flags() const = 0;
    // Arguments create() needs (the searchable field names of a user-defined type).
    virtual std::vector<std::string> makeArgs() const = 0;
    // A new content with empty fields; the caller owns it.
    virtual std::unique_ptr<MessageContent> create(const std::vector<std::string>& args) const = 0;
};

class MessageContent : public SerializableObject {
public:
    std::string serialize() const override { return encode(); }
    void unserialize(const std::string& text) override { decode(text); }
    virtual std::string encode() const = 0;
    // Unparseable or non-object text leaves every field as it was.
    virtual void decode(const std::string& text) = 0;
    // The factory of this class; null for a content of an unregistered type.
    virtual const MessageContentFactory* factory() const = 0;
    virtual std::unique_ptr<MessageContent> clone() const = 0;
    virtual std::string objectName() const;
    // Text that local searches match.
    virtual std::string searchText() const { return std::string(); }
    ~MessageContent() override = default;
    virtual bool isMedia() const { return false; }

    // Same class and equal fields.
    virtual bool sameAs(const MessageContent& other) const;

    std::string extra;
    UserInfo user;
    MentionedInfo mention;

protected:
    // "user" when its id is set, then "mentionedInfo" when its type is not 0.
    void writeCommon(json::Writer& w) const;
    // "user" and "mentionedInfo" as an object or as a string holding the JSON.
    void readCommon(const json::Value& object);
    // Builds one compact JSON object with `body` writing its members.
    template <class Body>
    static std::string writeObject(Body&& body) {
        rapidjson::StringBuffer buffer;
        json::Writer w(buffer);
        w.StartObject();
        body(w);
        w.EndObject();
        return json::text(buffer);
    }
};

class MediaMessageContent : public MessageContent {
public:
    bool isMedia() const override { return true; }
    virtual int32_t mediaType() const = 0;
    // Thumbnail bytes the platform offers for this kind; none by default.
    virtual std::vector<uint8_t> thumbnail() const { return {}; }
    // Whether `data` travels in the wire form (thumbnails do; file and voice
    // bytes are uploaded elsewhere and never read into memory).
    virtual bool carriesData() const { return false; }
    bool sameAs(const MessageContent& other) const override;

    std::vector<uint8_t> data;
    std::string remoteUrl;
    std::string localPath;

protected:
    // Base64 of the data (the thumbnail as it travels).
    std::string thumbnailText() const;
    // Reads a thumbnail member: line breaks, backslashes and quotation marks
    // are removed before the base64 text is decoded into the data.
    void readThumbnail(const json::Value& object, const char* name);
};

// The factory of a built-in content class C, which names its object name and
// flags as C::kObjectName and C::kFlags. One instance per class.
template <class C>
class BuiltinContentFactory final : public MessageContentFactory {
public:
    static BuiltinContentFactory& instance() {
        static BuiltinContentFactory factory;
        return factory;
    }
    std::string objectName() const override { return C::kObjectName; }
    int32_t flags() const override { return C::kFlags; }
    std::vector<std::string> makeArgs() const override { return {}; }
    std::unique_ptr<MessageContent> create(const std::vector<std::string>&) const override {
        return std::make_unique<C>();
    }

private:
    BuiltinContentFactory() = default;
};

// factory() and clone() of a built-in content class.
template <class Derived, class Base = MessageContent>
class BuiltinContent : public Base {
public:
    const MessageContentFactory* factory() const override { return &BuiltinContentFactory<Derived>::instance(); }
    std::unique_ptr<MessageContent> clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

}  // namespace ZeltIM
