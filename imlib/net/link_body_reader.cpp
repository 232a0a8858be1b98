/*
 * Reads server packet bodies through one BodyReader cursor. Each read_ function walks its packet's
 * layout in order and stops at the first missing integer, so complete (or has_status) stays false.
 * It points payload or rest at the unread tail of the caller's buffer instead of copying it.
 * Absent strings read as empty and do not stop the walk.
 */
#include "imlib/net/link_body_reader.h"

#include <charconv>

#include "imlib/base/log.h"

namespace ZeltCloud {

bool BodyReader::skip(size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
}

bool BodyReader::read_u8(uint8_t& value) {
    value = 0;
    if (remaining() < 1) return false;
    value = data_[pos_++];
    return true;
}

bool BodyReader::read_u16(uint16_t& value) {
    value = 0;
    if (remaining() < 2) return false;
    // Big-endian: bytes 0x01 0x02 give 258.
    value = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return true;
}

bool BodyReader::read_u32(uint32_t& value) {
    value = 0;
    if (remaining() < 4) return false;
    value = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 | uint32_t(data_[pos_ + 2]) << 8 |
            uint32_t(data_[pos_ + 3]);
    pos_ += 4;
    return true;
}

std::optional<std::string> BodyReader::read_string() {
    uint16_t n = 0;
    if (!read_u16(n) || n == 0) {
        zc_log2(ZC_LOG_REASON("parse") "no data left");
        return std::nullopt;
    }
    if (remaining() < n) {
        // A string that runs past the body: nothing after it can be trusted.
        pos_ = length_;
        zc_log2(ZC_LOG_REASON("parse") "no data left");
        return std::nullopt;
    }
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
}

uint16_t read_leading_u16(const uint8_t* body, size_t length) {
    BodyReader r(body, length);
    uint16_t v = 0;
    r.read_u16(v);
    return v;
}

ConnAckBody read_connack(const uint8_t* body, size_t length) {
    ConnAckBody out;
    BodyReader r(body, length);
    out.has_status = r.read_u16(out.status);
    if (out.has_status) {
        out.rest = r.current();
        out.rest_length = r.remaining();
    }
    return out;
}

ServerPublishBody read_server_publish(const uint8_t* body, size_t length) {
    ServerPublishBody out;
    BodyReader r(body, length);
    // The eight leading bytes are skipped unread; a body shorter than 12 bytes returns with
    // complete false.
    if (!r.skip(8) || !r.read_u32(out.server_time)) return out;
    out.topic = r.read_string().value_or(std::string());
    out.target_id = r.read_string().value_or(std::string());
    // An absent topic or target id does not stop the walk, but an overlong one has consumed the
    // rest, so msg_id then fails and complete stays false.
    if (!r.read_u16(out.msg_id)) return out;
    out.complete = true;
    out.payload = r.current();
    out.payload_length = r.remaining();
    return out;
}

PubAckBody read_puback(const uint8_t* body, size_t length) {
    PubAckBody out;
    BodyReader r(body, length);
    if (!r.read_u16(out.msg_id) || !r.read_u32(out.server_date) || !r.read_u16(out.status) ||
        !r.read_u16(out.millis))
        return out;
    out.complete = true;
    // The uid is read after complete is set, so a complete acknowledgement may still carry an
    // empty uid.
    out.message_uid = r.read_string().value_or(std::string());
    return out;
}

std::string puback_date_text(const PubAckBody& ack) {
    // Written by hand: formatting it through printf cost more than the rest
    // of an acknowledgement's dispatch.
    char text[16];
    char* end = std::to_chars(text, text + sizeof text, ack.server_date).ptr;
    // Zero-pads millis to three digits: date 12 with millis 7 gives "12", "00", "7", that is
    // "12007"; millis 250 gives "12250".
    if (ack.millis < 100) *end++ = '0';
    if (ack.millis < 10) *end++ = '0';
    end = std::to_chars(end, text + sizeof text, ack.millis).ptr;
    return std::string(text, end);
}

QueryAckBody read_queryack(const uint8_t* body, size_t length) {
    QueryAckBody out;
    BodyReader r(body, length);
    if (!r.read_u16(out.msg_id) || !r.read_u32(out.server_date) || !r.read_u16(out.status)) return out;
    out.complete = true;
    // payload points into the caller's body and is valid only while that buffer lives.
    out.payload = r.current();
    out.payload_length = r.remaining();
    return out;
}

DisconnectBody read_server_disconnect(const uint8_t* body, size_t length) {
    DisconnectBody out;
    BodyReader r(body, length);
    if (!r.read_u16(out.status)) return out;
    out.complete = true;
    out.reason = r.read_string().value_or(std::string());
    return out;
}

}  // namespace ZeltCloud
