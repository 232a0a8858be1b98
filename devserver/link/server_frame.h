// Frame coding of the development server: building the frames a server sends
// (CONNACK, PUBLISH, PUBACK, QUERYACK, PINGRESP, DISCONNECT) and cutting the
// client's byte stream into frames. Bodies are enciphered with the server's
// copy of the link key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ZeltDev {

// The two link keys shared with the client (index 0: default environment).
extern const uint8_t kServerLinkKeys[2][8];

// XOR of `body` with `key`, counting from the first body byte.
void xor_body(std::string& body, const uint8_t* key);

// A whole frame: header, checksum, remaining length, enciphered body.
std::string encode_frame(uint8_t header, std::string body, const uint8_t* key);

// Appends big-endian integers and u16-length strings to a body.
class BodyWriter {
public:
    BodyWriter& u8(uint8_t v);
    BodyWriter& u16(uint16_t v);
    BodyWriter& u32(uint32_t v);
    BodyWriter& u64(uint64_t v);
    BodyWriter& str(const std::string& s);
    BodyWriter& raw(const std::string& s);
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Bounds-checked cursor over a deciphered client body.
class BodyCursor {
public:
    explicit BodyCursor(const std::string& body) : body_(body) {}
    bool u8(uint8_t& v);
    bool u16(uint16_t& v);
    bool skip(size_t n);
    bool str(std::string& out);  // u16 length and bytes; false when short
    std::string rest();
    size_t remaining() const { return body_.size() - pos_; }

private:
    const std::string& body_;
    size_t pos_ = 0;
};

struct ClientFrame {
    uint8_t header = 0;
    int type() const { return header >> 4; }
    int qos() const { return (header >> 1) & 3; }
    bool dup() const { return (header & 0x08) != 0; }
    std::string body;  // deciphered
};

// Incremental decoder of the client's stream.
class FrameDecoder {
public:
    enum class Status { kFrame, kNeedMore, kCorrupt };
    void feed(const char* data, size_t n) { buffer_.append(data, n); }
    Status next(ClientFrame& out, const uint8_t* key);

private:
    std::string buffer_;
};

// True when the 8-byte digest slot of a client PUBLISH or QUERY body (still
// enciphered or not: pass the deciphered body) matches its contents.
bool digest_matches(const std::string& body);

}  // namespace ZeltDev
