// Builders of outgoing link packets (the CZwtpPackage family). Each builder
// produces the whole frame in one buffer at construction: header byte,
// checksum (header XOR every length byte), remaining length (7 bits a byte,
// least significant first) and the enciphered body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imlib/net/link_cipher.h"
#include "imlib/net/zwtp_buffer.h"

namespace ZeltCloud {

// Largest body a frame can announce: four length bytes of 7 bits.
constexpr uint32_t kMaxRemainingLength = (1u << 28) - 1;

// Writes the remaining-length bytes of `value` into out (at least 4 bytes of
// room) and returns how many were written (1 to 4). `value` must not exceed
// kMaxRemainingLength.
size_t encode_remaining_length(uint32_t value, uint8_t* out);

// Header byte of a sent packet: type << 4 | qos << 1, where a qos outside
// 0..3 is written as 0.
uint8_t make_header(int type, int qos);

class CZwtpPackage {
public:
    virtual ~CZwtpPackage();
    // Size and bytes of the finished frame; 0 and null when building failed.
    virtual size_t size() const;
    virtual const uint8_t* data() const;
    virtual void noop() {}

    // False when the frame could not be built (logged); such a packet must
    // not be sent.
    bool ok() const { return built_ && !frame_.failed(); }

    CZwtpPackage(const CZwtpPackage&) = delete;
    CZwtpPackage& operator=(const CZwtpPackage&) = delete;

protected:
    CZwtpPackage() = default;
    // Enciphers `body` (after writing the digest slot when `digest` is set)
    // and writes the whole frame.
    void build(uint8_t header, ZwtpBuffer& body, const CipherSettings& settings, bool digest);

private:
    ZwtpBuffer frame_;
    bool built_ = false;
};

class CZwtpConnect : public CZwtpPackage {
public:
    // The caller substitutes "CONNECT" and "ZzeltCloud" for an empty will
    // topic and client id. The will message is the client version string.
    CZwtpConnect(const std::string& will_topic, const std::string& client_id, const std::string& app_key,
                 const std::string& token, bool clean_flag, const std::string& extra_field,
                 const CipherSettings& settings = CipherSettings());
};

class CZwtpPublish : public CZwtpPackage {
public:
    CZwtpPublish(uint16_t msg_id, const uint8_t* payload, size_t payload_length, const std::string& topic,
                 const std::string& target_id, int qos, const CipherSettings& settings);

protected:
    CZwtpPublish(int type, uint16_t msg_id, const uint8_t* payload, size_t payload_length,
                 const std::string& topic, const std::string& target_id, int qos, const CipherSettings& settings);
};

class CZwtpQuery : public CZwtpPublish {
public:
    CZwtpQuery(uint16_t msg_id, const uint8_t* payload, size_t payload_length, const std::string& topic,
               const std::string& target_id, int qos, const CipherSettings& settings);
};

class CZwtpPublishAck : public CZwtpPackage {
public:
    CZwtpPublishAck(uint16_t msg_id, const CipherSettings& settings);
};

// A packet whose body is one u16: QUERYCON (7, the msgId) and DISCONNECT (14,
// the reason).
template <int Type>
class CZwtpSimpleAck : public CZwtpPackage {
public:
    CZwtpSimpleAck(uint16_t value, const CipherSettings& settings) {
        ZwtpBuffer body;
        body.append_u16(value);
        build(make_header(Type, 0), body, settings, false);
    }
};

using CZwtpQueryConfirm = CZwtpSimpleAck<7>;
using CZwtpDisconnect = CZwtpSimpleAck<14>;

// PINGREQ: the three bytes C0 C0 00.
class ZwtpPingReq : public CZwtpPackage {
public:
    ZwtpPingReq();
};

}  // namespace ZeltCloud

namespace ZeltCloud {

// Advances a msgId counter shared by PUBLISH and QUERY and returns the new
// msgId: 1, 2, ... 65535, then 1 again (0 is never used).
inline uint16_t next_msg_id(uint16_t& counter) {
    if (counter > 65534) counter = 0;
    return ++counter;
}

}  // namespace ZeltCloud
