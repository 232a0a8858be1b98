// Round trips of generated contents through their wire and script forms.
#include <gtest/gtest.h>

#include <random>

#include "imlib/app/account_info.h"
#include "tests/app/content_roundtrip.h"
#include "tests/app/recording_platform.h"

namespace ZeltIM {
namespace {

// Seeds the generator with a fixed value, so each run produces the same sequence of contents and
// any failure reproduces with the same data.
struct RandomSource {
    std::mt19937 rng{12345};
    // Returns a value in [0, n) by taking the generator's output modulo n; n of 0 returns 0
    // instead of dividing by zero. For example, pick(2) yields 0 or 1.
    uint32_t pick(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng() % n); }
};

TEST(ContentRoundTripTest, WireFormOfEveryClass) {
    test::RecordingPlatform platform;
    set_app_debug_level(3);
    RandomSource source;
    for (int kind = 0; kind < roundtrip::kKinds; ++kind) {
        for (int i = 0; i < 300; ++i) {
            const auto original = roundtrip::generate(source, kind);
            const std::string wire = original->encode();
            // The factory makes a fresh instance of the same class with default fields, so decode
            // fills an object that holds nothing from the original.
            auto read = original->factory()->create({});
            read->decode(wire);
            // The first decode is checked against expectedAfterDecode rather than the original,
            // because one trip does not reproduce every field as it was.
            const auto expected = roundtrip::expectedAfterDecode(*original);
            ASSERT_TRUE(read->sameAs(*expected)) << original->objectName() << " " << wire << " -> " << read->encode();
            // A second trip restores the mention list's order.
            auto again = original->factory()->create({});
            // Encoding the decoded object and decoding it again is compared with the original
            // itself. A two-id mention list ["a","b"] comes back as ["b","a"] after one trip and
            // as ["a","b"] after two.
            again->decode(read->encode());
            ASSERT_TRUE(again->sameAs(*original)) << wire;
        }
    }
}

TEST(ContentRoundTripTest, ScriptFormOfClassesThatHaveOne) {
    test::RecordingPlatform platform;
    set_app_debug_level(3);
    RandomSource source;
    // Only these kind indices are tried; kind 6 is absent from the list.
    for (int kind : {0, 1, 2, 3, 4, 5, 7}) {
        for (int i = 0; i < 200; ++i) {
            auto original = roundtrip::generate(source, kind);
            if (kind == 1) {
                // The script form names the thumbnail's path, and an image
                // without thumbnail has no "content" to anchor its reading.
                auto& image = static_cast<ImageMessageContent&>(*original);
                image.localPath = roundtrip::text(source);
                image.data.push_back(1);
            }
            auto read = original->factory()->create({});
            // serialize/unserialize is the script form, a separate path from the encode/decode
            // wire form checked in the test above.
            read->unserialize(original->serialize());
            ASSERT_TRUE(read->sameAs(*roundtrip::expectedAfterDecode(*original))) << original->serialize();
        }
    }
}

TEST(ContentRoundTripTest, AccountsUsersAndMentions) {
    RandomSource source;
    for (int i = 0; i < 200; ++i) {
        AccountInfo a;
        // pick over nearly the whole uint32 range, cast to int32_t, so negative types are
        // generated as well.
        a.type = static_cast<int32_t>(source.pick(0xffffffffu));
        a.id = roundtrip::text(source);
        a.name = roundtrip::text(source);
        a.uri = roundtrip::text(source);
        a.extra = roundtrip::text(source);
        AccountInfo b;
        b.unserialize(a.serialize());
        ASSERT_EQ(b, a);

        UserInfo u;
        // The "x" keeps the id non-empty; a UserInfo with an empty id serializes to "", which
        // could not round trip.
        u.id = roundtrip::text(source) + "x";
        u.name = roundtrip::text(source);
        u.portrait = roundtrip::text(source);
        UserInfo v;
        v.unserialize(u.serialize());
        ASSERT_EQ(v, u);

        MentionedInfo m;
        // Type 2 is the only type whose serialize writes userIdList.
        m.type = 2;
        m.userIdList = {roundtrip::text(source), roundtrip::text(source)};
        m.mentionedContent = roundtrip::text(source);
        m.isMentionedMe = source.pick(2);
        MentionedInfo n;
        // Passing true on both sides includes isMentionedMe in the text and reads it back.
        n.unserialize(m.serialize(true), true);
        // Reading inserts each id at the front, so the two ids come back reversed; the swap
        // restores m's order before comparing.
        std::swap(n.userIdList[0], n.userIdList[1]);
        ASSERT_EQ(n, m);
    }
}

}  // namespace
}  // namespace ZeltIM
