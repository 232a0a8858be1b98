/*
 * Builds outgoing link frames. Each packet constructor writes its body into a ZwtpBuffer; build
 * then checks the size, writes the digest when asked, enciphers the body and lays the whole frame
 * into frame_. A packet whose body or frame buffer failed stays not ok and reports size 0 and null
 * data.
 */
#include "imlib/net/zwtp_package.h"

#include "imlib/base/log.h"
#include "imlib/net/link_digest.h"
#include "imlib/net/zwtp_client_version.h"

namespace ZeltCloud {

// Example: 300 gives 0x2C plus the continuation bit, 0xAC, then 2, so the two bytes AC 02 are
// written; 0 gives the single byte 00.
size_t encode_remaining_length(uint32_t value, uint8_t* out) {
    size_t n = 0;
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value) byte |= 0x80;
        out[n++] = byte;
    } while (value && n < 4);
    return n;
}

uint8_t make_header(int type, int qos) {
    if (qos < 0 || qos > 3) qos = 0;
    // Example: type 3 with qos 1 gives 0x30 | 0x02 = 0x32.
    return uint8_t((type & 0x0f) << 4 | qos << 1);
}

CZwtpPackage::~CZwtpPackage() = default;

size_t CZwtpPackage::size() const { return ok() ? frame_.size() : 0; }

const uint8_t* CZwtpPackage::data() const { return ok() ? frame_.data() : nullptr; }

void CZwtpPackage::build(uint8_t header, ZwtpBuffer& body, const CipherSettings& settings, bool digest) {
    // Each early return leaves built_ false, so ok() is false and the packet must not be sent.
    if (body.failed()) return;
    if (body.size() > kMaxRemainingLength) {
        zc_log1(ZC_LOG_REASON("buffer") "overflow");
        return;
    }
    // The digest is written before enciphering, into the slot that the publish builders reserve at
    // the start of the body.
    if (digest && !write_body_digest(body.data(), body.size())) return;
    encrypt_buff(body.data(), body.size(), settings);

    uint8_t length_bytes[4];
    size_t n = encode_remaining_length(uint32_t(body.size()), length_bytes);
    // Example: header 0x32 with length bytes AC 02 gives 0x32 ^ 0xAC ^ 0x02 = 0x9C.
    uint8_t checksum = header;
    for (size_t i = 0; i < n; ++i) checksum ^= length_bytes[i];

    frame_.append_u8(header);
    frame_.append_u8(checksum);
    frame_.append(length_bytes, n);
    frame_.append(body.data(), body.size());
    built_ = !frame_.failed();
}

CZwtpConnect::CZwtpConnect(const std::string& will_topic, const std::string& client_id, const std::string& app_key,
                           const std::string& token, bool clean_flag, const std::string& extra_field,
                           const CipherSettings& settings) {
    zc_log2(ZC_LOG_REASON("pkg_connect") "appKey:%s,token:%s", app_key.c_str(), token.c_str());
    // Example: with app key, token and clean flag set and no extra field, the flags are 0x24 |
    // 0x80 | 0x40 | 0x02 = 0xE6. Optional fields are written only when their bit is set, in the
    // same order as the bits.
    uint8_t flags = 0x24;
    if (!app_key.empty()) flags |= 0x80;
    if (!token.empty()) flags |= 0x40;
    if (clean_flag) flags |= 0x02;
    if (!extra_field.empty()) flags |= 0x01;

    ZwtpBuffer body;
    body.append_string("ZCloud");
    body.append_u8(3);
    body.append_u8(flags);
    const uint8_t keep_alive[2] = {0x0a, 0x00};  // 10, low byte first
    body.append(keep_alive, 2);
    body.append_string(client_id);
    body.append_string(will_topic);
    body.append_string(client_version_string());
    if (!app_key.empty()) body.append_string(app_key);
    if (!token.empty()) body.append_string(token);
    if (!extra_field.empty()) body.append_string(extra_field);
    // Type 1 with qos 2 gives the header 0x14, and no digest is written.
    build(make_header(1, 2), body, settings, false);
}

CZwtpPublish::CZwtpPublish(uint16_t msg_id, const uint8_t* payload, size_t payload_length, const std::string& topic,
                           const std::string& target_id, int qos, const CipherSettings& settings)
    : CZwtpPublish(3, msg_id, payload, payload_length, topic, target_id, qos, settings) {}

CZwtpPublish::CZwtpPublish(int type, uint16_t msg_id, const uint8_t* payload, size_t payload_length,
                           const std::string& topic, const std::string& target_id, int qos,
                           const CipherSettings& settings) {
    ZwtpBuffer body;
    // This zeroed placeholder is filled with the digest by build.
    const uint8_t slot[kDigestSlotLength] = {};
    body.append(slot, sizeof slot);
    body.append_string(topic);
    body.append_string(target_id);
    body.append_u16(msg_id);
    if (payload && payload_length) body.append(payload, payload_length);
    // CZwtpQuery uses this same layout with type 5.
    build(make_header(type, qos), body, settings, true);
}

CZwtpQuery::CZwtpQuery(uint16_t msg_id, const uint8_t* payload, size_t payload_length, const std::string& topic,
                       const std::string& target_id, int qos, const CipherSettings& settings)
    : CZwtpPublish(5, msg_id, payload, payload_length, topic, target_id, qos, settings) {}

CZwtpPublishAck::CZwtpPublishAck(uint16_t msg_id, const CipherSettings& settings) {
    ZwtpBuffer body;
    body.append_u16(msg_id);
    build(make_header(4, 0), body, settings, false);
}

// An empty body encodes its length as the single byte 00.
ZwtpPingReq::ZwtpPingReq() {
    ZwtpBuffer body;
    build(make_header(12, 0), body, CipherSettings(), false);
}

}  // namespace ZeltCloud
