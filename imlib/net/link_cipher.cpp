#include "imlib/net/link_cipher.h"

#include <atomic>
#include <cstring>

#include "imlib/base/log.h"

namespace ZeltCloud {

namespace {

// The two link keys, shared with the server: index 0 is the default
// environment, index 1 the second one.
constexpr uint8_t kLinkKeys[2][kLinkKeyLength] = {
    {0x5a, 0x3c, 0x91, 0xe7, 0x2b, 0xd4, 0x68, 0x0f},
    {0xa7, 0x1e, 0x4d, 0xb2, 0x96, 0x73, 0xc8, 0x35},
};

std::atomic<int> g_key_index{0};

}  // namespace

void select_link_key(bool second_environment) { g_key_index.store(second_environment ? 1 : 0); }

const uint8_t* current_link_key() { return kLinkKeys[g_key_index.load()]; }

bool encrypt_buff_at(uint8_t* data, size_t length, size_t offset, const CipherSettings& settings) {
    if (settings.type != kCipherXor) {
        zc_log1(ZC_LOG_REASON("EncryptBuff") "type error");
        return false;
    }
    const uint8_t* key = current_link_key();
    // The key as it lines up with data[0], then eight bytes at a time: a
    // body is enciphered on every send and deciphered on every receive.
    uint8_t lined_up[kLinkKeyLength];
    for (size_t k = 0; k < kLinkKeyLength; ++k) lined_up[k] = key[(offset + k) % kLinkKeyLength];
    uint64_t word = 0;
    std::memcpy(&word, lined_up, sizeof word);
    size_t i = 0;
    for (; i + sizeof word <= length; i += sizeof word) {
        uint64_t v = 0;
        std::memcpy(&v, data + i, sizeof v);
        v ^= word;
        std::memcpy(data + i, &v, sizeof v);
    }
    for (; i < length; ++i) data[i] ^= lined_up[i % kLinkKeyLength];
    return true;
}

bool encrypt_buff(uint8_t* data, size_t length, const CipherSettings& settings) {
    return encrypt_buff_at(data, length, 0, settings);
}

}  // namespace ZeltCloud
