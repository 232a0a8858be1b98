// Detached signatures of installed files and update packages: "<file>.sig"
// holds the 64-byte Ed25519ph signature (libsodium's multi-part signing,
// SHA-512 over the file) made with the release key.
#pragma once

#include <cstddef>
#include <string>

namespace ZeltOs {

constexpr const char* kSignatureSuffix = ".sig";
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSecretKeyBytes = 64;
constexpr size_t kSignatureBytes = 64;

enum class SignatureStatus {
    kValid,
    kInvalid,  // no signature file, a malformed one, or one that does not match
    kError,    // the file or its signature could not be read, or no usable key
};

// Checks `path` against `path`.sig with the public key (32 raw bytes).
SignatureStatus verify_file_signature(const std::string& path, const std::string& public_key);

// Signs `path` with the secret key (64 raw bytes) and writes `path`.sig.
bool sign_file(const std::string& path, const std::string& secret_key);
// The signature of `data` as sign_file() makes it for a file holding `data`;
// "" when the key is unusable.
std::string sign_bytes(const std::string& data, const std::string& secret_key);

// Raw bytes from hexadecimal text (white space around it ignored); "" when the
// text is not an even number of hex digits.
std::string bytes_from_hex(const std::string& hex);

}  // namespace ZeltOs
