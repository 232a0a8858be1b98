// The link cipher that enciphers every packet body on the link, the two fixed
// link keys (one per server environment) and the settings handed to every
// packet builder and to the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZeltCloud {

constexpr size_t kLinkKeyLength = 8;

enum CipherType : int {
    kCipherXor = 0,  // XOR with the current link key; the only type the channel uses
};

enum CipherDirection : int {
    kCipherBuild = 0,
    kCipherParse = 1,
};

struct CipherSettings {
    int type = kCipherXor;
    int direction = kCipherBuild;
    std::string key;  // unused (empty) for the XOR type
};

// Selects the key of the second server environment (true) or the default key
// (false). Takes effect for both directions from the next packet on.
void select_link_key(bool second_environment);
// The 8 bytes of the current link key.
const uint8_t* current_link_key();

// Enciphers or deciphers (the same operation for XOR) `length` bytes in place.
// An unknown cipher type logs "EncryptBuff type error", leaves the bytes as they
// are and returns false.
bool encrypt_buff(uint8_t* data, size_t length, const CipherSettings& settings);

// Enciphers bytes that sit at `offset` within a body (the key index runs from
// the first body byte). Used when only part of a body is at hand.
bool encrypt_buff_at(uint8_t* data, size_t length, size_t offset, const CipherSettings& settings);

}  // namespace ZeltCloud
