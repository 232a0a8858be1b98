#include "imlib/app/video_message_content.h"

#include "imlib/app/app_log.h"
#include "imlib/app/platform.h"

namespace ZeltIM {

namespace {
constexpr const char* kTag = "VideoMessageContent";
}

std::string VideoMessageContent::serialize() const {
    log_info(kTag, "You not implement serialize function");
    return std::string();
}

void VideoMessageContent::unserialize(const std::string&) { log_info(kTag, "You not implement unserialize function"); }

std::string VideoMessageContent::encode() const {
    return writeObject([&](json::Writer& w) {
        json::member(w, "vedioUri", platform().nativePath(remoteUrl));
        json::member(w, "content", thumbnailText());
        if (!localPath.empty()) json::member(w, "thumbnailPath", platform().nativePath(localPath));
        json::memberWhenSet(w, "extra", extra);
        writeCommon(w);
    });
}

void VideoMessageContent::decode(const std::string& text) {
    json::Document doc;
    if (!json::parseObject(text, &doc) || !json::member(doc, "content")) return;
    readThumbnail(doc, "content");
    json::readText(doc, "vedioUri", &remoteUrl);
    json::readText(doc, "thumbnailPath", &localPath);
    json::readText(doc, "extra", &extra);
    readCommon(doc);
}

std::vector<uint8_t> VideoMessageContent::thumbnail() const { return platform().videoThumbnail(); }

}  // namespace ZeltIM
