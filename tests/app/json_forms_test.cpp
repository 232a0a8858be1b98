// JSON forms of users, mentions, messages, conversations, accounts and
// lists, and the base64 coding of thumbnails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imlib/app/base64.h"
#include "imlib/app/builtin_factories.h"
#include "imlib/app/list_forms.h"
#include "imlib/app/message_type_registry.h"
#include "imlib/app/text_message_content.h"
#include "imlib/app/unknown_message_content.h"
#include "imlib/app/video_message_content.h"
#include "tests/app/recording_platform.h"

namespace ZeltIM {
namespace {

// Each test registers the built-in content factories and clears the registry afterwards. That lets
// Message::unserialize resolve names such as "ZC:TxtMsg", while "App:X" stays unregistered.
class JsonFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const MessageContentFactory* f : builtinContentFactories()) MessageTypeRegistry::instance().put(*f);
    }
    void TearDown() override { MessageTypeRegistry::instance().clearForTest(); }

    // Builds a message with every serialized field set. The text holds quotes, so nested escaping
    // shows in the expected output.
    static Message textMessage() {
        Message m;
        m.conversationType = 1;
        m.targetId = "bob";
        m.direction = 1;
        m.senderUserId = "alice";
        m.status = 30;
        m.sentTime = 1700000000123;
        auto text = std::make_unique<TextMessageContent>();
        text->content = "hi \"bob\"";
        m.content = std::move(text);
        m.messageId = 7;
        m.messageUid = "U-1";
        m.source = "pc";
        return m;
    }

    test::RecordingPlatform platform_;
};

TEST_F(JsonFormsTest, UserInfo) {
    UserInfo user;
    // A user with no id serializes to an empty string, not to "{}".
    EXPECT_EQ(user.serialize(), "");
    user.id = "u";
    EXPECT_EQ(user.serialize(), R"({"id":"u"})");
    user.name = "N";
    user.portrait = "P";
    user.joinTime = 5;
    // joinTime is not written, and portrait is written under the key "icon".
    EXPECT_EQ(user.serialize(), R"({"id":"u","name":"N","icon":"P"})");

    UserInfo read;
    // Without "id" nothing is read, so name stays empty.
    read.unserialize(R"({"name":"no id"})");
    EXPECT_EQ(read.name, "");
    read.unserialize(R"({"id":"x","name":"X","portrait":"p"})");
    EXPECT_EQ(read.portrait, "p");
    // When both "icon" and "portrait" are present, "icon" wins.
    read.unserialize(R"({"id":"x","icon":"i","portrait":"p"})");
    EXPECT_EQ(read.portrait, "i");
}

TEST_F(JsonFormsTest, MentionedInfoBothForms) {
    MentionedInfo m;
    EXPECT_EQ(m.serialize(), "");
    m.type = 1;
    m.userIdList = {"a"};
    m.isMentionedMe = true;
    EXPECT_EQ(m.serialize(), R"({"type":1})");  // the list only with type 2
    // serialize(true) adds isMentionedMe; the list is still omitted because the type is 1.
    EXPECT_EQ(m.serialize(true), R"({"type":1,"isMentionedMe":true})");
    m.type = 2;
    m.mentionedContent = "@a";
    EXPECT_EQ(m.serialize(), R"({"type":2,"userIdList":["a"],"mentionedContent":"@a"})");

    MentionedInfo read;
    // The number 3 is skipped. Each string is inserted at the front, so "a","b","c" reads as
    // c,b,a.
    read.unserialize(R"({"type":2,"userIdList":["a","b",3,"c"],"isMentionedMe":true})", true);
    EXPECT_EQ(read.type, 2);
    EXPECT_EQ(read.userIdList, (std::vector<std::string>{"c", "b", "a"}));  // front insertion
    EXPECT_TRUE(read.isMentionedMe);
    // A missing isMentionedMe resets the flag to false rather than keeping the earlier true.
    read.unserialize(R"({"type":2})", true);
    EXPECT_FALSE(read.isMentionedMe);
    read.unserialize(R"({"userIdList":["z"]})", true);  // no "type": nothing read
    EXPECT_EQ(read.userIdList, (std::vector<std::string>{"c", "b", "a"}));
    // Empty text resets type to 0.
    read.unserialize("");
    EXPECT_EQ(read.type, 0);
}

TEST_F(JsonFormsTest, MessageSerialize) {
    Message m = textMessage();
    // "content" holds the content's own JSON as a string, so the quotes in the text are escaped
    // twice: hi "bob" becomes hi \\\"bob\\\" inside the literal.
    EXPECT_EQ(m.serialize(),
              R"({"conversationType":1,"targetId":"bob","direction":1,"senderUserId":"alice","status":30,)"
              R"("sentTime":1700000000123,"objectName":"ZC:TxtMsg","content":"{\"content\":\"hi \\\"bob\\\"\"}",)"
              R"("messageId":7,"messageUid":"U-1","source":"pc"})");
    EXPECT_TRUE(platform_.logged("Message:serialize"));

    Message bare;
    // A default message omits sentTime, objectName, content, messageUid and source, and writes
    // messageId as -1.
    EXPECT_EQ(bare.serialize(),
              R"({"conversationType":0,"targetId":"","direction":0,"senderUserId":"","status":0,"messageId":-1})");

    Message video;
    video.content = std::make_unique<VideoMessageContent>();
    // A video content encodes to an empty string, yet objectName is still written next to the
    // empty "content".
    EXPECT_NE(video.serialize().find(R"("objectName":"ZC:VidMsg","content":"",)"), std::string::npos);
}

TEST_F(JsonFormsTest, MessageUnserialize) {
    Message m;
    // On input "content" is a wrapper whose "objectName" selects the factory and whose "object" is
    // the content's encoded form. messageUid is not read, as the empty value at 288 shows.
    m.unserialize(
        R"({"conversationType":3,"targetId":"g","direction":2,"senderUserId":"s","status":1,"sentTime":1700000000123,)"
        R"("messageId":9,"messageUid":"ignored","content":"{\"objectName\":\"ZC:TxtMsg\",\"object\":\"{\\\"content\\\":\\\"yo\\\"}\"}"})");
    EXPECT_EQ(m.conversationType, 3);
    EXPECT_EQ(m.targetId, "g");
    EXPECT_EQ(m.direction, 2);
    EXPECT_EQ(m.senderUserId, "s");
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.sentTime, 1700000000123);
    EXPECT_EQ(m.messageId, 9);
    EXPECT_EQ(m.messageUid, "");
    ASSERT_TRUE(m.content);
    EXPECT_EQ(m.content->objectName(), "ZC:TxtMsg");
    EXPECT_EQ(static_cast<TextMessageContent&>(*m.content).content, "yo");

    // Wrong types are skipped; an unregistered name keeps the object raw
    // under an empty name.
    Message u;
    // A string conversationType and a numeric targetId are skipped, leaving the defaults. Content
    // under an unregistered name keeps "{raw" verbatim.
    u.unserialize(R"({"conversationType":"3","targetId":5,"content":"{\"objectName\":\"App:X\",\"object\":\"{raw\"}"})");
    EXPECT_EQ(u.conversationType, 0);
    EXPECT_EQ(u.targetId, "");
    ASSERT_TRUE(u.content);
    EXPECT_EQ(u.content->objectName(), "");
    EXPECT_EQ(u.content->encode(), "{raw");
    EXPECT_TRUE(platform_.logged("UnknownMessageContent:You not implement unserialize function"));

    Message keep = textMessage();
    // Unparseable text leaves every field of the message as it was.
    keep.unserialize("{broken");
    EXPECT_TRUE(keep.sameAs(textMessage()));
}

TEST_F(JsonFormsTest, CopyingAMessageCopiesItsContent) {
    Message a = textMessage();
    // Copy construction gives b its own content, so changing b's text leaves a's unchanged.
    Message b = a;
    static_cast<TextMessageContent&>(*b.content).content = "changed";
    EXPECT_EQ(static_cast<TextMessageContent&>(*a.content).content, "hi \"bob\"");
    // Copy assignment also copies the content: the two are equal, but the pointers differ.
    b = a;
    EXPECT_TRUE(b.sameAs(a));
    EXPECT_NE(b.content.get(), a.content.get());
}

TEST_F(JsonFormsTest, Conversation) {
    Conversation c;
    // A default conversation serializes to an empty string, as the empty-target element at 384
    // also shows.
    EXPECT_EQ(c.serialize(), "");
    c.conversationType = 1;
    c.targetId = "bob";
    c.title = "Bob";
    c.draft = "d";
    c.unreadCount = 4;
    c.hasUnreadMention = true;
    c.isTop = true;
    c.latestMessage.targetId = "bob";
    c.matchCount = 2;
    // Booleans are written as 0 and 1, under the keys "m_hasUnreadMention" and "lastestMsg" as
    // spelled. latestMessage is embedded as its serialized string, not as a nested object.
    EXPECT_EQ(c.serialize(),
              R"({"targetId":"bob","conversationType":1,"title":"Bob","draft":"d","unreadCount":4,)"
              R"("m_hasUnreadMention":1,"isTop":1,"isHidden":0,"isBlocked":0,)"
              R"("lastestMsg":"{\"conversationType\":0,\"targetId\":\"bob\",\"direction\":0,\"senderUserId\":\"\",\"status\":0,\"messageId\":-1}",)"
              R"("matchCount":2})");
    EXPECT_TRUE(platform_.logged("Conversation:serialize"));

    Conversation read;
    // Only targetId and conversationType are read; title and isTop keep their defaults.
    read.unserialize(R"({"targetId":"t","conversationType":3,"title":"ignored","isTop":1})");
    EXPECT_EQ(read.targetId, "t");
    EXPECT_EQ(read.conversationType, 3);
    EXPECT_EQ(read.title, "");
    EXPECT_FALSE(read.isTop);
}

TEST_F(JsonFormsTest, AccountInfo) {
    AccountInfo a;
    // Unlike UserInfo, an empty account still writes all five keys.
    EXPECT_EQ(a.serialize(), R"({"aType":0,"aId":"","aName":"","aUri":"","aExtra":""})");
    a.type = 7;
    a.id = "acc";
    a.name = "News";
    a.uri = "http://n";
    a.extra = "{}";
    const std::string text = a.serialize();
    EXPECT_EQ(text, R"({"aType":7,"aId":"acc","aName":"News","aUri":"http://n","aExtra":"{}"})");
    AccountInfo b;
    b.unserialize(text);
    EXPECT_EQ(b, a);
    EXPECT_TRUE(platform_.logged("AccountInfo:unserialize"));
}

TEST_F(JsonFormsTest, ListForms) {
    std::vector<UserInfo> users(2);
    users[0].id = "a";
    users[1].id = "b";
    users[1].name = "B";
    // Each element of a list form is the element's serialize output stored as a string under
    // "obj"; store values go under "value" instead.
    EXPECT_EQ(serializeChatroomUserList(users),
              R"({"list":[{"obj":"{\"id\":\"a\"}"},{"obj":"{\"id\":\"b\",\"name\":\"B\"}"}]})");
    EXPECT_EQ(serializeStoreValueList({"v1", "q\""}), R"({"list":[{"value":"v1"},{"value":"q\""}]})");
    EXPECT_EQ(serializeMessageList({}), R"({"list":[]})");
    AccountInfo account;
    account.id = "x";
    EXPECT_EQ(serializeAccountList({account}),
              R"({"list":[{"obj":"{\"aType\":0,\"aId\":\"x\",\"aName\":\"\",\"aUri\":\"\",\"aExtra\":\"\"}"}]})");
    std::vector<Message> messages;
    messages.push_back(textMessage());
    // The expected element is built by writing the message's serialized text as a JSON string,
    // which reproduces the escaping serializeMessageList applies.
    EXPECT_EQ(serializeMessageList(messages), "{\"list\":[{\"obj\":" + [&] {
                  rapidjson::StringBuffer b;
                  json::Writer w(b);
                  json::string(w, messages[0].serialize());
                  return json::text(b);
              }() + "}]}");
    Conversation empty_target;
    EXPECT_EQ(serializeConversationList({empty_target}), R"({"list":[{"obj":""}]})");
    EXPECT_TRUE(platform_.logged("serialize:serializeConversationList"));
}

TEST(Base64Test, Coding) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""}, {"h", "aA=="}, {"hi", "aGk="}, {"hi!", "aGkh"}, {std::string("\0\xff\xfe\x10", 4), "AP/+EA=="},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(base64Encode(bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), bytes);
    }
    const struct {
        const char* text;
        const char* bytes;
    } stops[] = {
        {"aGk=\n", "hi"}, {"aGk", "hi"}, {"aGk=aGk=", "hi"}, {"aGk\naGk=", "hi"}, {"a*Gk", ""}, {"aGkhaA", "hi!h"},
    };
    for (const auto& s : stops) {
        const auto out = base64Decode(s.text);
        EXPECT_EQ(std::string(out.begin(), out.end()), s.bytes) << s.text;
    }
}

}  // namespace
}  // namespace ZeltIM
