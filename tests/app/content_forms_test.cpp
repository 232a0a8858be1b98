// Wire and script forms of every content class: exact bytes written, and
// what each class reads from typical, anchor-less, object-valued, wrongly
// typed and unparseable texts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imlib/app/audio_message_content.h"
#include "imlib/app/command_message_content.h"
#include "imlib/app/custom_message_content.h"
#include "imlib/app/file_message_content.h"
#include "imlib/app/image_message_content.h"
#include "imlib/app/notification_message_content.h"
#include "imlib/app/status_message_content.h"
#include "imlib/app/text_message_content.h"
#include "imlib/app/unknown_message_content.h"
#include "imlib/app/user_define_message_content.h"
#include "imlib/app/video_message_content.h"
#include "tests/app/recording_platform.h"

namespace ZeltIM {
namespace {

using Make = std::function<std::unique_ptr<MessageContent>()>;
// Returns a factory rather than an instance, so each read case and each pass of a loop can build
// its own fresh, default-constructed content of class C.
template <class C>
Make make() {
    return [] { return std::make_unique<C>(); };
}

// Tests check the platform's recorded log output through logged() and lines(), so every test can
// assert which diagnostic lines a call produced.
class ContentFormsTest : public ::testing::Test {
protected:
    test::RecordingPlatform platform_;
};

// ---- writing ---------------------------------------------------------------

TEST_F(ContentFormsTest, WireFormOfTypicalContents) {
    auto text = std::make_unique<TextMessageContent>();
    text->content = "hi";
    auto text_full = std::make_unique<TextMessageContent>();
    text_full->content = "q\"b\\c\x01\n\t é中";
    text_full->burnDuration = 5;
    text_full->extra = "x";
    text_full->user.id = "u1";
    text_full->user.name = "Ann";
    // The portrait is written under the key "icon", not "portrait", as the expected text below
    // shows.
    text_full->user.portrait = "http://p";
    text_full->mention.type = 2;
    text_full->mention.userIdList = {"a", "b"};
    text_full->mention.mentionedContent = "@a @b";
    auto image = std::make_unique<ImageMessageContent>();
    image->remoteUrl = "http://h/i.png";
    image->data = {'h', 'i'};
    // localPath is set but does not appear in the expected wire form. encode() of an image writes
    // only imageUri, content (the data bytes as base64) and burnDuration here.
    image->localPath = "/t/p.png";
    image->burnDuration = 3;
    auto audio = std::make_unique<AudioMessageContent>();
    audio->content = "QQ==";
    audio->duration = 7;
    auto video = std::make_unique<VideoMessageContent>();
    video->remoteUrl = "http://v/1.mp4";
    video->data = {'h', 'i', '!'};
    // For a video, localPath does go on the wire, under the key thumbnailPath.
    video->localPath = "/t/v.png";
    video->extra = "e";
    auto file = std::make_unique<FileMessageContent>();
    file->remoteUrl = "http://f/a.txt";
    file->name = "a.txt";
    // The size is above the signed 32-bit range. It is written as the plain unsigned decimal
    // 4000000000, not as a negative number.
    file->size = 4000000000u;
    file->type = "txt";
    file->localPath = "/l/a.txt";
    file->extra = "e";
    auto command = std::make_unique<CommandMessageContent>();
    command->name = "n";
    command->data = "{\"k\":1}";
    auto notice = std::make_unique<NotificationMessageContent>();
    notice->type = "t";
    notice->message = "m";
    notice->extra = "e";
    auto custom = std::make_unique<CustomMessageContent>();
    custom->content = "c";
    custom->type = "t";
    auto status = std::make_unique<StatusMessageContent>();
    status->content = "online";
    // Built from an object name and raw text. Its encode() returns that raw text verbatim, even
    // though the text is not valid JSON.
    auto unknown = std::make_unique<UnknownMessageContent>("X:Y", "raw {text");

    const struct {
        MessageContent* content;
        const char* wire;
    } cases[] = {
        {text.get(), R"({"content":"hi"})"},
        {text_full.get(),
         "{\"content\":\"q\\\"b\\\\c\\u0001\\n\\t é中\",\"burnDuration\":5,\"extra\":\"x\","
         "\"user\":{\"id\":\"u1\",\"name\":\"Ann\",\"icon\":\"http://p\"},"
         "\"mentionedInfo\":{\"type\":2,\"userIdList\":[\"a\",\"b\"],\"mentionedContent\":\"@a @b\"}}"},
        {image.get(), R"({"imageUri":"http://h/i.png","content":"aGk=","burnDuration":3})"},
        {audio.get(), R"({"content":"QQ==","duration":7})"},
        {video.get(), R"({"vedioUri":"http://v/1.mp4","content":"aGkh","thumbnailPath":"/t/v.png","extra":"e"})"},
        {file.get(),
         R"({"fileUrl":"http://f/a.txt","extra":"e","name":"a.txt","size":4000000000,"type":"txt","localPath":"/l/a.txt"})"},
        {command.get(), R"({"name":"n","data":"{\"k\":1}"})"},
        {notice.get(), R"({"type":"t","message":"m","extra":"e"})"},
        {custom.get(), R"({"content":"c","type":"t"})"},
        {status.get(), R"({"content":"online"})"},
        {unknown.get(), "raw {text"},
    };
    for (const auto& c : cases) {
        // The object name labels each failing case, so a mismatch shows which class produced it.
        SCOPED_TRACE(c.content->objectName());
        EXPECT_EQ(c.content->encode(), c.wire);
    }
    // Encoding the text content with a mention also logs the mention's own JSON under the "ddd:"
    // prefix. That line is only expected because text_full was encoded in the loop above.
    EXPECT_TRUE(platform_.logged("ddd:the mentioned encode is "
                                 "{\"type\":2,\"userIdList\":[\"a\",\"b\"],\"mentionedContent\":\"@a @b\"}"));
}

TEST_F(ContentFormsTest, ScriptFormsThatDifferFromTheWireForm) {
    ImageMessageContent image;
    image.remoteUrl = "http://h/i.png";
    image.localPath = "/t/p.png";
    // With no data, encode() still writes "content":"" and leaves out the local path. serialize()
    // instead writes localPath as thumbnailPath and omits content, logging "thumbnail empty".
    EXPECT_EQ(image.encode(), R"({"imageUri":"http://h/i.png","content":""})");
    EXPECT_EQ(image.serialize(), R"({"imageUri":"http://h/i.png","thumbnailPath":"/t/p.png"})");
    EXPECT_TRUE(platform_.logged("ImageMessageContent:thumbnail empty"));
    image.data = {'h', 'i'};
    image.extra = "e";
    // Once data and extra are set, the script form carries content, thumbnailPath and extra
    // together, in that key order.
    EXPECT_EQ(image.serialize(), R"({"imageUri":"http://h/i.png","content":"aGk=","thumbnailPath":"/t/p.png","extra":"e"})");

    VideoMessageContent video;
    video.remoteUrl = "v";
    // Video has no script form. serialize() returns an empty string, and unserialize() leaves
    // remoteUrl untouched. Each call logs a not-implemented line.
    EXPECT_EQ(video.serialize(), "");
    video.unserialize(R"({"content":"aGk=","vedioUri":"w"})");
    EXPECT_EQ(video.remoteUrl, "v");
    EXPECT_TRUE(platform_.logged("VideoMessageContent:You not implement serialize function"));
    EXPECT_TRUE(platform_.logged("VideoMessageContent:You not implement unserialize function"));

    StatusMessageContent status;
    status.content = "a";
    // Status behaves like video here: an empty script form, an unchanged content field after
    // unserialize(), and two logged lines.
    EXPECT_EQ(status.serialize(), "");
    status.unserialize(R"({"content":"b"})");
    EXPECT_EQ(status.content, "a");
    EXPECT_TRUE(platform_.logged("StatusMessageContent:You not implement serialize function"));
    EXPECT_TRUE(platform_.logged("StatusMessageContent:You not implement unserialize function"));

    UnknownMessageContent unknown("X:Y", "old");
    // Unknown content logs the same not-implemented lines as video and status. Even so,
    // serialize() returns the raw text and unserialize() replaces it, as the following encode()
    // shows.
    EXPECT_EQ(unknown.serialize(), "old");
    unknown.unserialize("new [");
    EXPECT_EQ(unknown.encode(), "new [");
    EXPECT_TRUE(platform_.logged("UnknownMessageContent:You not implement serialize function"));
    EXPECT_TRUE(platform_.logged("UnknownMessageContent:You not implement unserialize function"));

    // Equal to the wire form for the others.
    TextMessageContent text;
    text.content = "hi";
    text.user.id = "u";
    // For text, the script form is byte-for-byte the wire form.
    EXPECT_EQ(text.serialize(), text.encode());
}

// ---- reading ---------------------------------------------------------------

struct ReadCase {
    const char* name;
    Make make;
    const char* input;
    const char* wire_after;  // encode() of a fresh content after decode(input)
};

TEST_F(ContentFormsTest, WireFormReading) {
    // Each case builds a fresh content, decodes the input and compares the re-encoded text. An
    // anchored class reads nothing at all when its anchor key is missing, so every field keeps its
    // default.
    const ReadCase cases[] = {
        // Text (anchored on "content")
        {"text typical", make<TextMessageContent>(),
         R"({"content":"hi","burnDuration":5,"extra":"x","user":{"id":"u","name":"n","portrait":"p"},"mentionedInfo":{"type":2,"userIdList":["a","b"],"mentionedContent":"@"}})",
         R"({"content":"hi","burnDuration":5,"extra":"x","user":{"id":"u","name":"n","icon":"p"},"mentionedInfo":{"type":2,"userIdList":["b","a"],"mentionedContent":"@"}})"},
        {"text common members as strings", make<TextMessageContent>(),
         R"({"content":"hi","user":"{\"id\":\"u\",\"icon\":\"i\",\"portrait\":\"p\"}","mentionedInfo":"{\"type\":1}"})",
         R"({"content":"hi","user":{"id":"u","icon":"i"},"mentionedInfo":{"type":1}})"},
        {"text missing anchor", make<TextMessageContent>(), R"({"extra":"x","burnDuration":5})", R"({"content":""})"},
        {"text objects", make<TextMessageContent>(), R"({"content":{"a":1},"extra":{"b":[1, 2]}})",
         R"({"content":"{\"a\":1}","extra":"{\"b\":[1,2]}"})"},
        {"text wrong types", make<TextMessageContent>(),
         R"({"content":5,"extra":true,"burnDuration":"7","user":{"name":"no id"}})", R"({"content":""})"},
        // Image (anchored on "content")
        {"image typical", make<ImageMessageContent>(),
         R"({"imageUri":"http://h/i.png","content":"aG\"k\\=\n","thumbnailPath":"/t/p.png","burnDuration":3,"extra":"e"})",
         R"({"imageUri":"http://h/i.png","content":"aGk=","burnDuration":3,"extra":"e"})"},
        {"image missing anchor", make<ImageMessageContent>(), R"({"imageUri":"u","burnDuration":3})",
         R"({"imageUri":"","content":""})"},
        {"image object", make<ImageMessageContent>(), R"({"content":{"a":1},"imageUri":"u"})",
         R"({"imageUri":"u","content":""})"},
        {"image wrong types", make<ImageMessageContent>(), R"({"content":"aGk=","imageUri":5,"extra":{"a":1}})",
         R"({"imageUri":"","content":"aGk="})"},
        {"image foreign character", make<ImageMessageContent>(), R"({"content":"aGk*aGk="})",
         R"({"imageUri":"","content":"aGk="})"},
        // Audio (anchored on "content")
        {"audio typical", make<AudioMessageContent>(), R"({"content":"QQ==","duration":7,"burnDuration":2,"extra":"e"})",
         R"({"content":"QQ==","duration":7,"burnDuration":2,"extra":"e"})"},
        {"audio missing anchor", make<AudioMessageContent>(), R"({"duration":7})", R"({"content":"","duration":0})"},
        {"audio object", make<AudioMessageContent>(), R"({"content":{"a":1},"duration":7})",
         R"({"content":"","duration":7})"},
        {"audio wrong types", make<AudioMessageContent>(), R"({"content":"c","duration":"7","burnDuration":1.5})",
         R"({"content":"c","duration":0})"},
        // Video (anchored on "content")
        {"video typical", make<VideoMessageContent>(),
         R"({"vedioUri":"http://v","content":"aGk=","thumbnailPath":"/t.png","extra":"e","burnDuration":4})",
         R"({"vedioUri":"http://v","content":"aGk=","thumbnailPath":"/t.png","extra":"e"})"},
        {"video missing anchor", make<VideoMessageContent>(), R"({"vedioUri":"http://v"})",
         R"({"vedioUri":"","content":""})"},
        {"video object", make<VideoMessageContent>(), R"({"content":{"a":1},"vedioUri":"v"})",
         R"({"vedioUri":"v","content":""})"},
        {"video wrong types", make<VideoMessageContent>(), R"({"content":"aGk=","thumbnailPath":1})",
         R"({"vedioUri":"","content":"aGk="})"},
        // File (anchored on "fileUrl")
        {"file typical", make<FileMessageContent>(),
         R"({"fileUrl":"http://f","extra":"e","name":"a.txt","size":12,"type":"txt","localPath":"/l"})",
         R"({"fileUrl":"http://f","extra":"e","name":"a.txt","size":12,"type":"txt","localPath":"/l"})"},
        {"file size as decimal text", make<FileMessageContent>(), R"({"fileUrl":"u","size":"4294967295"})",
         R"({"fileUrl":"u","name":"","size":4294967295,"type":"","localPath":""})"},
        {"file missing anchor", make<FileMessageContent>(), R"({"name":"a.txt","size":3})",
         R"({"fileUrl":"","name":"","size":0,"type":"","localPath":""})"},
        {"file object", make<FileMessageContent>(), R"({"fileUrl":{"a":1},"name":"n"})",
         R"({"fileUrl":"","name":"n","size":0,"type":"","localPath":""})"},
        {"file wrong types", make<FileMessageContent>(), R"({"fileUrl":"u","size":-1,"name":5,"type":"t"})",
         R"({"fileUrl":"u","name":"","size":0,"type":"t","localPath":""})"},
        {"file size beyond 32 bits", make<FileMessageContent>(), R"({"fileUrl":"u","size":"4294967296"})",
         R"({"fileUrl":"u","name":"","size":0,"type":"","localPath":""})"},
        // Command (not anchored)
        {"command typical", make<CommandMessageContent>(), R"({"name":"n","data":"d","extra":"e"})",
         R"({"name":"n","data":"d","extra":"e"})"},
        {"command partial", make<CommandMessageContent>(), R"({"data":"d"})", R"({"name":"","data":"d"})"},
        {"command object", make<CommandMessageContent>(), R"({"name":{"a":1},"data":"d"})",
         R"({"name":"","data":"d"})"},
        // Notification (not anchored; message and extra accept objects)
        {"notification typical", make<NotificationMessageContent>(), R"({"type":"t","message":"m","extra":"e"})",
         R"({"type":"t","message":"m","extra":"e"})"},
        {"notification objects", make<NotificationMessageContent>(),
         R"({"type":{"a":1},"message":{"b":2},"extra":{"c":3}})",
         R"({"type":"","message":"{\"b\":2}","extra":"{\"c\":3}"})"},
        {"notification wrong types", make<NotificationMessageContent>(), R"({"type":1,"message":[1]})",
         R"({"type":"","message":""})"},
        // Custom and Status (anchored on "content")
        {"custom typical", make<CustomMessageContent>(), R"({"content":"c","type":"t","extra":"e"})",
         R"({"content":"c","type":"t","extra":"e"})"},
        {"custom missing anchor", make<CustomMessageContent>(), R"({"type":"t"})", R"({"content":""})"},
        {"custom objects", make<CustomMessageContent>(), R"({"content":{"a":1},"extra":{"b":2}})",
         R"({"content":"{\"a\":1}","extra":"{\"b\":2}"})"},
        {"custom wrong types", make<CustomMessageContent>(), R"({"content":"c","type":5,"extra":[1]})",
         R"({"content":"c"})"},
        {"status typical", make<StatusMessageContent>(), R"({"content":"c","type":"t"})",
         R"({"content":"c","type":"t"})"},
        {"status missing anchor", make<StatusMessageContent>(), R"({"type":"t"})", R"({"content":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = c.make();
        content->decode(c.input);
        EXPECT_EQ(content->encode(), c.wire_after);
    }
    // These two error lines come from the "text wrong types" case, where content is a number and
    // extra is a boolean.
    EXPECT_TRUE(platform_.logged("TxtMsgContent:Message content invaild"));
    EXPECT_TRUE(platform_.logged("TxtMsgContent:extra invaild"));
}

// An object for content is a valid form for text, so decoding it must log no line with the
// TxtMsgContent: prefix. The object is still stored as JSON text.
TEST_F(ContentFormsTest, TextErrorLinesOnlyForWrongTypes) {
    TextMessageContent text;
    text.decode(R"({"content":{"a":1},"extra":"x"})");
    EXPECT_TRUE(platform_.lines().empty() ||
                std::none_of(platform_.lines().begin(), platform_.lines().end(),
                             [](const std::string& l) { return l.rfind("TxtMsgContent:", 0) == 0; }));
    EXPECT_EQ(text.content, R"({"a":1})");
}

TEST_F(ContentFormsTest, UnparseableTextLeavesEveryFieldAsItWas) {
    // Entry i is a typical input for makers[i], so the two arrays must stay the same length and in
    // the same order.
    const char* typical[] = {
        R"({"content":"hi","extra":"x","user":{"id":"u"}})",
        R"({"imageUri":"u","content":"aGk=","thumbnailPath":"/p"})",
        R"({"content":"c","duration":3})",
        R"({"vedioUri":"v","content":"aGk="})",
        R"({"fileUrl":"f","name":"n","size":3})",
        R"({"name":"n","data":"d"})",
        R"({"type":"t","message":"m"})",
        R"({"content":"c","type":"t"})",
        R"({"content":"c","type":"t"})",
    };
    const Make makers[] = {make<TextMessageContent>(),    make<ImageMessageContent>(),
                           make<AudioMessageContent>(),   make<VideoMessageContent>(),
                           make<FileMessageContent>(),    make<CommandMessageContent>(),
                           make<NotificationMessageContent>(), make<CustomMessageContent>(),
                           make<StatusMessageContent>()};
    // The bad texts are: empty, not JSON, an array, a bare string, trailing text after the object,
    // a truncated object, an invalid UTF-8 byte and null. None of them may change any field.
    const char* bad[] = {"", "not json", "[1,2]", "\"text\"", R"({"content":"x"} trailing)", R"({"content":"x")",
                         "{\"content\":\"\xff\"", "null"};
    for (size_t i = 0; i < std::size(makers); ++i) {
        auto content = makers[i]();
        // A typical text is decoded first so that the content has non-default fields. A decode
        // that reset fields would then show up as a difference from before.
        content->decode(typical[i]);
        const std::string before = content->encode();
        for (const char* b : bad) {
            SCOPED_TRACE(std::string(typical[i]) + " then " + b);
            content->decode(b);
            // The bad texts run in sequence on the same object, so each one must leave exactly the
            // state the typical text produced.
            EXPECT_EQ(content->encode(), before);
        }
    }
}

TEST_F(ContentFormsTest, SearchTexts) {
    TextMessageContent text;
    text.content = "hello";
    FileMessageContent file;
    file.name = "report.pdf";
    ImageMessageContent image;
    EXPECT_EQ(text.searchText(), "hello");
    EXPECT_EQ(file.searchText(), "report.pdf");
    // Text searches by its content and a file by its name, while an image with nothing set gives
    // an empty search text.
    EXPECT_EQ(image.searchText(), "");

    UserDefineMessageContentFactory factory("App:Card", 3, {"title", "body"});
    // The content is built from a factory registered with the object name App:Card and the search
    // keys title and body.
    auto card = factory.create(factory.makeArgs());
    card->decode(R"({"body":"b1","title":"t1","x":{"title":"t2","deep":{"title":"t3"}},"title2":"no","n":{"body":5}})");
    // All title values come first, then body: t1 at top level, t2 one object deeper. t3 two
    // objects down is not collected, title2 does not match, and the numeric body is skipped.
    // Values are joined with newlines.
    EXPECT_EQ(card->searchText(), "t1\nt2\nb1");
    card->decode("not json");
    EXPECT_EQ(card->searchText(), "");
    // After an unparseable decode, the search text is empty and encode() returns the raw input
    // unchanged.
    EXPECT_EQ(card->encode(), "not json");
    EXPECT_EQ(card->objectName(), "App:Card");
}

}  // namespace
}  // namespace ZeltIM
