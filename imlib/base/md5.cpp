#include "imlib/base/md5.h"

#include <openssl/evp.h>

namespace ZeltCloud {

namespace {

// The algorithm is looked up once: looking it up by name on every digest
// costs several times the digest of a short link body. Never freed, so that
// no thread still digesting while the process exits finds it gone.
const EVP_MD* md5_algorithm() {
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

// One digest context per thread, set up again for every digest.
struct ThreadContext {
    EVP_MD_CTX* const ctx = EVP_MD_CTX_new();
    ~ThreadContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool md5_hex_into(const void* data, size_t length, char out[kMd5HexLength]) {
    const EVP_MD* md = md5_algorithm();
    thread_local ThreadContext context;
    if (!md || !context.ctx) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestInit_ex2(context.ctx, md, nullptr) != 1 || EVP_DigestUpdate(context.ctx, data, length) != 1 ||
        EVP_DigestFinal_ex(context.ctx, digest, &size) != 1 || size * 2 != kMd5HexLength)
        return false;
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return true;
}

std::string md5_hex(const void* data, size_t length) {
    char hex[kMd5HexLength];
    if (!md5_hex_into(data, length, hex)) return std::string();
    return std::string(hex, kMd5HexLength);
}

}  // namespace ZeltCloud
