#include "imlib/net/link_digest.h"

#include <cstring>

#include "imlib/base/log.h"
#include "imlib/base/md5.h"

namespace ZeltCloud {

std::string body_digest(const uint8_t* body, size_t length) {
    if (length < kDigestSlotLength) return std::string();
    std::string hex = md5_hex(body, length - kDigestSlotLength);
    if (hex.size() != 32) return std::string();
    return hex.substr(16, kDigestSlotLength);
}

bool write_body_digest(uint8_t* body, size_t length) {
    if (length < kDigestSlotLength) {
        zc_log1(ZC_LOG_REASON("buffer") "overflow");
        return false;
    }
    std::string digest = body_digest(body, length);
    if (digest.size() != kDigestSlotLength) return false;
    std::memcpy(body, digest.data(), kDigestSlotLength);
    return true;
}

}  // namespace ZeltCloud
