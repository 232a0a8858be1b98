// Generated contents for round-trip checks, shared by the round-trip test
// and the fuzz target. A Source hands out choices (`pick(n)` in [0, n)); the
// generator turns them into canonical values of each content class, i.e.
// values that the wire form carries completely.
#pragma once

#include <algorithm>
#include <cstdint>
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
#include "imlib/app/video_message_content.h"

namespace ZeltIM {
namespace roundtrip {

// The number of content kinds generate() can build: cases 0 to 7 plus the default branch, which is
// status.
constexpr int kKinds = 9;

template <class Source>
std::string text(Source& s) {
    static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f",
                                         "", "é", "中", "😀", "{", "}", "[", ":", ","};
    // Picks 0 to 11 pieces, each chosen from 21 options. The options are the 20 entries of pieces
    // plus one raw byte (k == 20).
    const uint32_t n = s.pick(12);
    std::string out;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = s.pick(21);
        // pieces[11] is the empty string and cannot carry a NUL, so this choice pushes a real '\0'
        // byte into the text.
        if (k == 11) {
            out.push_back('\0');
        } else if (k == 20) {
            // This can produce any byte from 0 to 255, including bytes that form invalid UTF-8 on
            // their own.
            out.push_back(static_cast<char>(s.pick(256)));
        } else {
            out += pieces[k];
        }
    }
    return out;
}

template <class Source>
std::vector<uint8_t> bytes(Source& s) {
    // Builds 0 to 39 bytes, each uniform in 0 to 255.
    std::vector<uint8_t> out(s.pick(40));
    for (auto& b : out) b = static_cast<uint8_t>(s.pick(256));
    return out;
}

template <class Source>
int32_t count(Source& s) {
    const uint32_t k = s.pick(4);
    // The picks 0, 1, 2 and 3 give 0, 1, 0x7fffffff (the int32 maximum) or a value in 0 to 99999,
    // covering both extremes and ordinary values.
    return k == 0 ? 0 : k == 1 ? 1 : k == 2 ? 0x7fffffff : static_cast<int32_t>(s.pick(100000));
}

template <class Source>
void common(Source& s, MessageContent* c) {
    if (s.pick(2)) c->extra = text(s);
    if (s.pick(2)) {
        // The "u" suffix keeps the id non-empty. The wire form drops a user without an id, as the
        // "text wrong types" read case shows.
        c->user.id = text(s) + "u";
        c->user.name = text(s);
        c->user.portrait = text(s);
    }
    const int32_t types[] = {0, 1, 2, 3};
    c->mention.type = types[s.pick(4)];
    // mentionedContent is only filled for a non-zero type, and userIdList, with 1 to 4 entries,
    // only for type 2. This matches what the wire form carries back for each type.
    if (c->mention.type != 0) {
        c->mention.mentionedContent = text(s);
        if (c->mention.type == 2) {
            const uint32_t n = 1 + s.pick(4);
            for (uint32_t i = 0; i < n; ++i) c->mention.userIdList.push_back(text(s));
        }
    }
}

// A content of kind k (0..8, built-in registration order).
template <class Source>
std::unique_ptr<MessageContent> generate(Source& s, int kind) {
    std::unique_ptr<MessageContent> out;
    switch (kind) {
        case 0: {
            auto c = std::make_unique<TextMessageContent>();
            c->content = text(s);
            c->burnDuration = count(s);
            out = std::move(c);
            break;
        }
        case 1: {
            auto c = std::make_unique<ImageMessageContent>();
            c->remoteUrl = text(s);
            c->data = bytes(s);
            c->burnDuration = count(s);
            out = std::move(c);
            break;
        }
        case 2: {
            auto c = std::make_unique<AudioMessageContent>();
            c->content = text(s);
            // pick gives 0 to 0x7ffffffe. Subtracting in 64 bits avoids unsigned wrap, so the
            // duration ranges from -1073741823 to 1073741823.
            c->duration = static_cast<int32_t>(static_cast<int64_t>(s.pick(0x7fffffffu)) - 0x3fffffff);
            c->burnDuration = count(s);
            out = std::move(c);
            break;
        }
        case 3: {
            auto c = std::make_unique<CommandMessageContent>();
            c->name = text(s);
            c->data = text(s);
            out = std::move(c);
            break;
        }
        case 4: {
            auto c = std::make_unique<NotificationMessageContent>();
            c->type = text(s);
            c->message = text(s);
            out = std::move(c);
            break;
        }
        case 5: {
            auto c = std::make_unique<FileMessageContent>();
            c->remoteUrl = text(s);
            c->name = text(s);
            c->type = text(s);
            // The size ranges from 0 to 0xfffffffe, which stays inside the 32 bits that decoding
            // accepts.
            c->size = s.pick(0xffffffffu);
            c->localPath = text(s);
            out = std::move(c);
            break;
        }
        case 6: {
            auto c = std::make_unique<VideoMessageContent>();
            c->remoteUrl = text(s);
            c->data = bytes(s);
            // For a video, localPath is set because the wire form carries it as thumbnailPath. For
            // an image it is left out because image encode() does not write it.
            c->localPath = text(s);
            out = std::move(c);
            break;
        }
        case 7: {
            auto c = std::make_unique<CustomMessageContent>();
            c->content = text(s);
            c->type = text(s);
            out = std::move(c);
            break;
        }
        default: {
            auto c = std::make_unique<StatusMessageContent>();
            c->content = text(s);
            c->type = text(s);
            out = std::move(c);
            break;
        }
    }
    // Common members are added after the kind-specific ones, so every kind goes through the same
    // choices for extra, user and mention.
    common(s, out.get());
    return out;
}

// What one wire round trip gives back: the same, except that a mention
// list is read back front-first (reversed).
inline std::unique_ptr<MessageContent> expectedAfterDecode(const MessageContent& original) {
    auto expected = original.clone();
    auto& list = expected->mention.userIdList;
    // The clone keeps all other fields equal. Only the mention list is reversed, to match how
    // decoding reads it back.
    std::reverse(list.begin(), list.end());
    return expected;
}

}  // namespace roundtrip
}  // namespace ZeltIM
