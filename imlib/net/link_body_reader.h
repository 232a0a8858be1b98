// Bounds-checked readers for received (deciphered) packet bodies: a cursor
// over the bytes with big-endian integers and length-prefixed strings, and
// the fixed layouts of the server's CONNACK, PUBLISH, PUBACK, QUERYACK and
// DISCONNECT bodies. A short body never causes a read past its end: missing
// fields read as zero or absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ZeltCloud {

class BodyReader {
public:
    BodyReader(const uint8_t* data, size_t length) : data_(data), length_(data ? length : 0) {}

    size_t remaining() const { return length_ - pos_; }
    size_t position() const { return pos_; }
    // Pointer to the unread rest (may be null for an empty body).
    const uint8_t* current() const { return data_ ? data_ + pos_ : nullptr; }

    // Each read returns false (value set to 0, nothing consumed) when the
    // body holds fewer bytes than needed.
    bool skip(size_t n);
    bool read_u8(uint8_t& value);
    bool read_u16(uint16_t& value);
    bool read_u32(uint32_t& value);
    // A u16 length and that many bytes. Absent (logged "no data left") when
    // the length is missing, zero or longer than the rest; a zero length
    // consumes its two bytes, an overlong one consumes the rest of the body.
    std::optional<std::string> read_string();

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
};

// u16 at the start of a body (the msgId of PUBACK and QUERYACK); 0 when short.
uint16_t read_leading_u16(const uint8_t* body, size_t length);

// CONNACK: status u16, then fields the client core reads itself.
struct ConnAckBody {
    bool has_status = false;  // false when the body holds fewer than 2 bytes
    uint16_t status = 0;
    const uint8_t* rest = nullptr;  // the bytes after the status
    size_t rest_length = 0;
};
ConnAckBody read_connack(const uint8_t* body, size_t length);

// Server PUBLISH: 8 unchecked bytes, u32 server time (s), topic, target id,
// msgId, payload to the end.
struct ServerPublishBody {
    bool complete = false;  // every fixed field was present
    uint32_t server_time = 0;
    std::string topic;      // empty when absent
    std::string target_id;  // empty when absent
    uint16_t msg_id = 0;
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
};
ServerPublishBody read_server_publish(const uint8_t* body, size_t length);

// Server PUBACK: msgId, u32 date (s), status, u16 milliseconds, message uid.
struct PubAckBody {
    bool complete = false;
    uint16_t msg_id = 0;
    uint32_t server_date = 0;
    uint16_t status = 0;
    uint16_t millis = 0;
    std::string message_uid;  // empty when absent
};
PubAckBody read_puback(const uint8_t* body, size_t length);
// The acknowledgement's date as the text its waiter is answered with: the
// seconds, then the milliseconds in at least three digits ("%u%03u").
std::string puback_date_text(const PubAckBody& ack);

// QUERYACK: msgId, u32 date (s), status, payload to the end.
struct QueryAckBody {
    bool complete = false;
    uint16_t msg_id = 0;
    uint32_t server_date = 0;
    uint16_t status = 0;
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
};
QueryAckBody read_queryack(const uint8_t* body, size_t length);

// Server DISCONNECT: status u16, then a reason string.
struct DisconnectBody {
    bool complete = false;
    uint16_t status = 0;
    std::string reason;  // empty when absent
};
DisconnectBody read_server_disconnect(const uint8_t* body, size_t length);

}  // namespace ZeltCloud
