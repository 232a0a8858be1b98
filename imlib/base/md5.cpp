#include "imlib/base/md5.h"

#include <cmath>
#include <cstring>

namespace ZeltCloud {

namespace {

// MD5 as RFC 1321 defines it, done here rather than through the crypto
// library's generic digest interface: every link frame sent or received
// carries the digest of a short body, and that interface's set-up for each
// digest cost more than the digest.

// The sine table: K[i] = floor(2^32 * |sin(i + 1)|).
struct SineTable {
    uint32_t k[64];
    SineTable() {
        for (int i = 0; i < 64; ++i)
            k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
};

const uint32_t* sine_table() {
    static const SineTable table;
    return table.k;
}

inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One step: a = b + ((a + f + k + m) <<< s), then the four words turn round.
#define ZELT_MD5_STEP(f, i, g, s)                                       \
    do {                                                                \
        const uint32_t sum = a + (f) + k[i] + m[g];                     \
        a = d;                                                          \
        d = c;                                                          \
        c = b;                                                          \
        b = b + rotate_left(sum, s);                                    \
    } while (0)

// One 64-byte block into the state; each round's sixteen steps unrolled.
void md5_block(uint32_t state[4], const uint8_t* block, const uint32_t* k) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = block + 4 * i;
        m[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static constexpr int kS1[4] = {7, 12, 17, 22};
    static constexpr int kS2[4] = {5, 9, 14, 20};
    static constexpr int kS3[4] = {4, 11, 16, 23};
    static constexpr int kS4[4] = {6, 10, 15, 21};
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) ZELT_MD5_STEP((b & c) | (~b & d), i, i, kS1[i % 4]);
#pragma GCC unroll 16
    for (int i = 16; i < 32; ++i) ZELT_MD5_STEP((d & b) | (~d & c), i, (5 * i + 1) % 16, kS2[i % 4]);
#pragma GCC unroll 16
    for (int i = 32; i < 48; ++i) ZELT_MD5_STEP(b ^ c ^ d, i, (3 * i + 5) % 16, kS3[i % 4]);
#pragma GCC unroll 16
    for (int i = 48; i < 64; ++i) ZELT_MD5_STEP(c ^ (b | ~d), i, (7 * i) % 16, kS4[i % 4]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef ZELT_MD5_STEP

}  // namespace

bool md5_hex_into(const void* data, size_t length, char out[kMd5HexLength]) {
    const uint32_t* k = sine_table();
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t left = length;
    for (; left >= 64; left -= 64, bytes += 64) md5_block(state, bytes, k);
    // The rest, the 0x80 marker, zeros and the length in bits (64 bits, least
    // significant byte first) end the message in one or two blocks.
    uint8_t tail[128] = {};
    if (left > 0) std::memcpy(tail, bytes, left);
    tail[left] = 0x80;
    const size_t tail_length = left < 56 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_length - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    md5_block(state, tail, k);
    if (tail_length == 128) md5_block(state, tail + 64, k);
    static const char kHex[] = "0123456789abcdef";
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            const uint8_t byte = static_cast<uint8_t>(state[w] >> (8 * b));
            out[8 * w + 2 * b] = kHex[byte >> 4];
            out[8 * w + 2 * b + 1] = kHex[byte & 0x0f];
        }
    }
    return true;
}

std::string md5_hex(const void* data, size_t length) {
    char hex[kMd5HexLength];
    if (!md5_hex_into(data, length, hex)) return std::string();
    return std::string(hex, kMd5HexLength);
}

}  // namespace ZeltCloud
