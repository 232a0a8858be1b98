/*
 * Gets media contents ready to send. prepareMedia chooses by which of data and localPath are set.
 * Data, or the platform's thumbnail, goes into the user's media cache through keepInCache, and
 * that cache path becomes localPath. A local file of a kind that carries data is read into data,
 * under a byte limit checked both before and after reading.
 */
#include "imlib/app/media_preparation.h"

#include <sys/stat.h>

#include <ctime>

#include "clock/clock.h"
#include "imlib/app/app_log.h"
#include "imlib/app/platform.h"
#include "imlib/app/platform_posix.h"

namespace ZeltIM {

namespace {
constexpr const char* kTag = "MessageModule";

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The bytes into the media cache (unless a file is there already); the
// cache path becomes the content's local path.
void keepInCache(MediaMessageContent& media, const std::vector<uint8_t>& bytes) {
    const std::string path = mediaCachePath();
    // An existing file at that path is left untouched, and the content still points at it.
    if (!exists(path)) save_media_cache_file(path, bytes.data(), bytes.size());
    media.localPath = path;
}
}  // namespace

std::string mediaCachePath() {
    const std::string name =
        std::to_string(ZeltCloud::clock().now_s()) + std::to_string(static_cast<long long>(std::clock()));
    return platform().nativePath(platform().userPath() + "/media/" + name);
}

MediaPreparation prepareMedia(MediaMessageContent& media, int64_t max_bytes) {
    if (!media.data.empty()) {
        if (media.localPath.empty()) keepInCache(media, media.data);
        return MediaPreparation::ready;
    }
    if (media.localPath.empty()) {
        const std::vector<uint8_t> thumbnail = media.thumbnail();
        if (!thumbnail.empty()) keepInCache(media, thumbnail);
        // This returns ready even when the platform offers no thumbnail; localPath then stays
        // empty.
        return MediaPreparation::ready;
    }
    if (!media.carriesData()) return MediaPreparation::ready;
    struct stat st {};
    // A failed stat skips this early check, and the size actually read is checked below either
    // way. Example: max_bytes 1000 and a 1500-byte file give too_large without reading the file.
    if (::stat(media.localPath.c_str(), &st) == 0 && st.st_size > max_bytes) {
        log_error(kTag, "thumbnail file too large: %s (%lld bytes, at most %lld)", media.localPath.c_str(),
                  static_cast<long long>(st.st_size), static_cast<long long>(max_bytes));
        return MediaPreparation::too_large;
    }
    std::vector<uint8_t> bytes;
    platform().readFile(media.localPath, &bytes);
    if (static_cast<int64_t>(bytes.size()) > max_bytes) {  // grew while being read
        log_error(kTag, "thumbnail file too large: %s", media.localPath.c_str());
        return MediaPreparation::too_large;
    }
    media.data = std::move(bytes);
    return MediaPreparation::ready;
}

}  // namespace ZeltIM
