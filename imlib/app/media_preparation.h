// Getting a media content ready to send: its thumbnail read from the local
// file (bounded) or its bytes kept in the user's media cache.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/app/message_content.h"

namespace ZeltIM {

enum class MediaPreparation { ready, too_large };

// Without data: a local path names the file whose bytes travel in the wire
// form (thumbnails only; file and voice bytes are never read into memory),
// refused above max_bytes; without a local path the platform's thumbnail is
// kept in the media cache. With data but no local path, the data is kept in
// the media cache and its path becomes the local path.
MediaPreparation prepareMedia(MediaMessageContent& media, int64_t max_bytes);

// userPath() + "/media/" + seconds since the epoch followed by the process
// clock count, in the platform's own separators.
std::string mediaCachePath();

}  // namespace ZeltIM
