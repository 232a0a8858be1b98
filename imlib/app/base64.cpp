/*
 * Encodes bytes three at a time into four alphabet characters. Decoding shifts six-bit values into
 * a small bit buffer and emits a byte each time eight bits are held.
 */
#include "imlib/app/base64.h"

namespace ZeltIM {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of one alphabet character, or -1 for anything else (including "=").
int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(const uint8_t* data, size_t size) {
    std::string out;
    // Four characters per started group of three bytes: 4 bytes give (4+2)/3*4 = 8.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over gives two characters plus "==", and two bytes give three characters plus
    // "=". For example, {0x4D} encodes as "TQ==".
    const size_t rest = size - i;
    if (rest == 1) {
        const uint32_t v = uint32_t(data[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;  // bits held in `bits`
    for (unsigned char c : text) {
        const int v = sextet(c);
        // Any non-alphabet character, including "=", ends decoding without an error.
        if (v < 0) break;
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        // Masking keeps fewer than eight pending bits, so the buffer cannot overflow. For "TQ==",
        // T (19) and Q (16) give 12 bits and emit 0x4D; the 4 bits left over are dropped.
        if (count >= 8) {
            count -= 8;
            out.push_back(uint8_t((bits >> count) & 0xFF));
            bits &= (1u << count) - 1;
        }
    }
    return out;
}

}  // namespace ZeltIM
