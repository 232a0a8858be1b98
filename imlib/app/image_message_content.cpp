/*
 * Writes an image content in two JSON forms, one for sending (encode) and one for scripts
 * (serialize), and reads the sent form back. Each form starts with the remote address and the
 * base64 thumbnail text, and each adds the fields that every content shares. Two images count as
 * the same by their media fields and burn duration.
 */
#include "imlib/app/image_message_content.h"

#include "imlib/app/app_log.h"
#include "imlib/app/platform.h"

namespace ZeltIM {

namespace {
constexpr const char* kTag = "ImageMessageContent";
}

std::string ImageMessageContent::encode() const {
    return writeObject([&](json::Writer& w) {
        json::member(w, "imageUri", remoteUrl);
        const std::string thumb = thumbnailText();
        if (thumb.empty()) log_info(kTag, "thumbnail empty");
        // encode always writes content, even when it is empty, because decode refuses any text
        // that has no content member.
        json::member(w, "content", thumb);
        json::memberWhenSet(w, "burnDuration", burnDuration);
        json::memberWhenSet(w, "extra", extra);
        writeCommon(w);
    });
}

std::string ImageMessageContent::serialize() const {
    return writeObject([&](json::Writer& w) {
        json::member(w, "imageUri", remoteUrl);
        const std::string thumb = thumbnailText();
        // Unlike encode, the script form leaves out an empty thumbnail.
        if (thumb.empty()) {
            log_info(kTag, "thumbnail empty");
        } else {
            json::member(w, "content", thumb);
        }
        // The local path goes out in the platform's native form under thumbnailPath. decode reads
        // that key back into localPath as it is, without converting it.
        json::member(w, "thumbnailPath", platform().nativePath(localPath));
        json::memberWhenSet(w, "burnDuration", burnDuration);
        json::memberWhenSet(w, "extra", extra);
        writeCommon(w);
    });
}

void ImageMessageContent::decode(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, &doc) || !json::member(doc, "content")) return;
    readThumbnail(doc, "content");
    json::readText(doc, "imageUri", &remoteUrl);
    // encode never writes thumbnailPath, so text from encode leaves localPath as it was.
    json::readText(doc, "thumbnailPath", &localPath);
    json::readInt(doc, "burnDuration", &burnDuration);
    json::readText(doc, "extra", &extra);
    readCommon(doc);
}

// The thumbnail bytes come from the platform, not from this content's fields.
std::vector<uint8_t> ImageMessageContent::thumbnail() const { return platform().imageThumbnail(); }

bool ImageMessageContent::sameAs(const MessageContent& other) const {
    return MediaMessageContent::sameAs(other) &&
           burnDuration == static_cast<const ImageMessageContent&>(other).burnDuration;
}

}  // namespace ZeltIM
