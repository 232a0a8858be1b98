#include "imlib/net/link_digest.h"

#include <cstring>

#include "imlib/base/log.h"
#include "imlib/base/md5.h"

namespace ZeltCloud {

namespace {

// Characters 16 to 23 of the hex MD5 of every body byte but the last 8, into
// out; false when the body is shorter than the slot or the digest failed.
bool digest_into(const uint8_t* body, size_t length, char out[kDigestSlotLength]) {
    if (length < kDigestSlotLength) return false;
    char hex[kMd5HexLength];
    if (!md5_hex_into(body, length - kDigestSlotLength, hex)) return false;
    std::memcpy(out, hex + 16, kDigestSlotLength);
    return true;
}

}  // namespace

std::string body_digest(const uint8_t* body, size_t length) {
    char digest[kDigestSlotLength];
    if (!digest_into(body, length, digest)) return std::string();
    return std::string(digest, kDigestSlotLength);
}

bool write_body_digest(uint8_t* body, size_t length) {
    if (length < kDigestSlotLength) {
        zc_log1(ZC_LOG_REASON("buffer") "overflow");
        return false;
    }
    char digest[kDigestSlotLength];
    if (!digest_into(body, length, digest)) return false;
    std::memcpy(body, digest, kDigestSlotLength);
    return true;
}

}  // namespace ZeltCloud
