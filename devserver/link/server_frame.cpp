/*
 * Builds outgoing frames and splits the client's byte stream back into frames. Each frame holds a
 * header byte, a checksum byte, a 7-bit length and an XOR-enciphered body. BodyWriter and
 * BodyCursor write and read the big-endian fields inside a body. FrameDecoder keeps unconsumed
 * bytes between feed() calls, and next() removes one whole frame at a time.
 */
#include "devserver/link/server_frame.h"

#include <cstring>

#include "imlib/base/md5.h"

namespace ZeltDev {

// Must match the client's link keys.
const uint8_t kServerLinkKeys[2][8] = {
    {0x5a, 0x3c, 0x91, 0xe7, 0x2b, 0xd4, 0x68, 0x0f},
    {0xa7, 0x1e, 0x4d, 0xb2, 0x96, 0x73, 0xc8, 0x35},
};

// XOR is its own inverse, so this one call both enciphers and deciphers; the key index restarts at
// 0 for every body.
void xor_body(std::string& body, const uint8_t* key) {
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % 8]);
}

std::string encode_frame(uint8_t header, std::string body, const uint8_t* key) {
    xor_body(body, key);
    std::string length;
    size_t n = body.size();
    // Length is written low 7 bits first, with 0x80 marking that more bytes follow: a 300-byte
    // body gives 0xAC then 0x02, and an empty body gives a single 0x00.
    do {
        uint8_t b = n & 0x7F;
        n >>= 7;
        if (n) b |= 0x80;
        length.push_back(static_cast<char>(b));
    } while (n);
    // The checksum covers only the header and length bytes, never the body.
    uint8_t checksum = header;
    for (char c : length) checksum ^= static_cast<uint8_t>(c);
    std::string frame;
    frame.reserve(2 + length.size() + body.size());
    frame.push_back(static_cast<char>(header));
    frame.push_back(static_cast<char>(checksum));
    frame += length;
    frame += body;
    return frame;
}

BodyWriter& BodyWriter::u8(uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}
BodyWriter& BodyWriter::u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
BodyWriter& BodyWriter::u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
BodyWriter& BodyWriter::u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
// Writes a big-endian two-byte length, then the string's bytes, copying at most 0xFFFF of them.
BodyWriter& BodyWriter::str(const std::string& s) {
    u16(static_cast<uint16_t>(s.size()));
    bytes_.append(s, 0, 0xFFFF);
    return *this;
}
BodyWriter& BodyWriter::raw(const std::string& s) {
    bytes_ += s;
    return *this;
}

bool BodyCursor::u8(uint8_t& v) {
    if (remaining() < 1) return false;
    v = static_cast<uint8_t>(body_[pos_++]);
    return true;
}
bool BodyCursor::u16(uint16_t& v) {
    if (remaining() < 2) return false;
    v = static_cast<uint16_t>(static_cast<uint8_t>(body_[pos_]) << 8 | static_cast<uint8_t>(body_[pos_ + 1]));
    pos_ += 2;
    return true;
}
bool BodyCursor::skip(size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
}
bool BodyCursor::str(std::string& out) {
    uint16_t n = 0;
    if (!u16(n) || remaining() < n) return false;
    out.assign(body_, pos_, n);
    pos_ += n;
    return true;
}
// Returns every unread byte and moves the cursor to the end, so remaining() is 0 afterwards.
std::string BodyCursor::rest() {
    std::string r = body_.substr(pos_);
    pos_ = body_.size();
    return r;
}

FrameDecoder::Status FrameDecoder::next(ClientFrame& out, const uint8_t* key) {
    // Three bytes is the smallest possible frame: header, checksum and one length byte.
    if (buffer_.size() < 3) return Status::kNeedMore;
    const uint8_t header = static_cast<uint8_t>(buffer_[0]);
    const uint8_t checksum = static_cast<uint8_t>(buffer_[1]);
    size_t length = 0;
    size_t pos = 2;
    uint8_t computed = header;
    for (int shift = 0;; shift += 7) {
        // Allowing at most four length bytes caps a body at 2^28 - 1 bytes.
        if (shift > 21) return Status::kCorrupt;  // longer than four length bytes
        if (pos >= buffer_.size()) return Status::kNeedMore;
        const uint8_t b = static_cast<uint8_t>(buffer_[pos++]);
        computed ^= b;
        length |= static_cast<size_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    if (computed != checksum) return Status::kCorrupt;
    if (buffer_.size() - pos < length) return Status::kNeedMore;
    out.header = header;
    out.body.assign(buffer_, pos, length);
    xor_body(out.body, key);
    // Removes only the frame just returned; any bytes after it stay buffered for the next call.
    buffer_.erase(0, pos + length);
    return Status::kFrame;
}

// The slot is the first 8 bytes; it is zeroed before hashing, and the hash covers all but the last
// 8 bytes of that copy. The slot must equal characters 16 to 23 of the MD5 hex string.
bool digest_matches(const std::string& body) {
    if (body.size() < 8) return false;
    std::string zeroed = body;
    std::memset(&zeroed[0], 0, 8);
    const std::string hex = ZeltCloud::md5_hex(zeroed.data(), zeroed.size() - 8);
    return body.compare(0, 8, hex, 16, 8) == 0;
}

}  // namespace ZeltDev
