// libFuzzer target for the message contents and every JSON form of the
// application layer. The first byte picks the mode:
//  - even: the rest is arbitrary text read by every class's decode and
//    unserialize (and by message, conversation, account, user and mention
//    readers, and the base64 decoder); nothing may crash, and what a content
//    read must survive its own wire round trip;
//  - odd: the rest drives the generator of canonical contents, whose wire
//    round trip must give back the same content (mention lists reversed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imlib/app/account_info.h"
#include "imlib/app/app_log.h"
#include "imlib/app/base64.h"
#include "imlib/app/builtin_factories.h"
#include "imlib/app/conversation.h"
#include "imlib/app/message_type_registry.h"
#include "imlib/app/unknown_message_content.h"
#include "imlib/app/user_define_message_content.h"
#include "tests/app/content_roundtrip.h"

namespace {

using namespace ZeltIM;

// Choices taken from the fuzzer's bytes; zeros once they run out.
struct ByteSource {
    const uint8_t* data;
    size_t size;
    uint32_t pick(uint32_t n) {
        if (n == 0) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) v = (v << 8) | *data;
        return v % n;
    }
};

void check(bool ok) {
    if (!ok) std::abort();
}

void readEverything(const std::string& text) {
    static UserDefineMessageContentFactory user_defined("Fuzz:Card", 3, {"title", "body"});
    for (const MessageContentFactory* f : builtinContentFactories()) {
        for (int form = 0; form < 2; ++form) {
            auto content = f->create({});
            if (form == 0) {
                content->decode(text);
            } else {
                content->unserialize(text);
            }
            content->serialize();
            content->searchText();
            // Whatever was read is carried whole by the wire form (a mention
            // list comes back reversed, so compare after two trips).
            auto once = f->create({});
            once->decode(content->encode());
            auto twice = f->create({});
            twice->decode(once->encode());
            check(twice->encode() == content->encode());
        }
    }
    auto card = user_defined.create(user_defined.makeArgs());
    card->decode(text);
    card->searchText();
    UnknownMessageContent unknown("X", text);
    unknown.unserialize(text);
    Message message;
    message.unserialize(text);
    message.serialize();
    Conversation conversation;
    conversation.unserialize(text);
    AccountInfo account;
    account.unserialize(text);
    UserInfo user;
    user.unserialize(text);
    MentionedInfo mention;
    mention.unserialize(text, true);
    base64Decode(text);
}

void roundTrip(ByteSource& source) {
    const int kind = static_cast<int>(source.pick(roundtrip::kKinds));
    const auto original = roundtrip::generate(source, kind);
    auto read = original->factory()->create({});
    read->decode(original->encode());
    check(read->sameAs(*roundtrip::expectedAfterDecode(*original)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        set_app_debug_level(3);
        for (const MessageContentFactory* f : builtinContentFactories()) MessageTypeRegistry::instance().put(*f);
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        readEverything(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        ByteSource source{data + 1, size - 1};
        roundTrip(source);
    }
    return 0;
}
