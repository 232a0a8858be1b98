/*
 * Signs and verifies files with libsodium's multi-part Ed25519ph API. hash_file streams a file in
 * 64 KiB blocks into a crypto_sign_state that verify_file_signature, sign_file and sign_bytes each
 * initialise, and the state is then finished with the public or the secret key. Keys arrive as raw
 * bytes, which bytes_from_hex can produce from hex text.
 */
#include "oslayer/file_signature.h"

#include <sodium.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace ZeltOs {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File open_file(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode), std::fclose); }

// Feeds the whole file into the signing state.
bool hash_file(const std::string& path, crypto_sign_state* state) {
    File f = open_file(path, "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) crypto_sign_update(state, buf, n);
    return !std::ferror(f.get());
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string bytes_from_hex(const std::string& hex) {
    size_t b = 0;
    size_t e = hex.size();
    while (b < e && std::isspace(static_cast<unsigned char>(hex[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(hex[e - 1]))) --e;
    // For example " 0aFf\n" trims to "0aFf" and gives the two bytes 0x0a and 0xff, while "abc" has
    // an odd length and gives "".
    if ((e - b) % 2 != 0) return std::string();
    std::string out;
    for (size_t i = b; i < e; i += 2) {
        int hi = hex_value(hex[i]);
        int lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::string();
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

SignatureStatus verify_file_signature(const std::string& path, const std::string& public_key) {
    // sodium_init returns -1 only when the library cannot be set up; 0 and 1 both mean it is
    // ready, so calling it on each use is allowed.
    if (sodium_init() < 0 || public_key.size() != kPublicKeyBytes) return SignatureStatus::kError;

    std::string sig_path = path + kSignatureSuffix;
    File sf = open_file(sig_path, "rb");
    if (!sf) {
        // A missing signature is a failed check; an unreadable one an error.
        return errno == ENOENT ? SignatureStatus::kInvalid : SignatureStatus::kError;
    }
    // One spare byte lets an oversized signature show: a 65-byte .sig reads 65 bytes and is
    // kInvalid, as is a 63-byte one.
    unsigned char sig[kSignatureBytes + 1];
    size_t got = std::fread(sig, 1, sizeof sig, sf.get());
    if (std::ferror(sf.get())) return SignatureStatus::kError;
    if (got != kSignatureBytes) return SignatureStatus::kInvalid;

    crypto_sign_state state;
    crypto_sign_init(&state);
    // The signature file is checked before the data file is hashed, so a missing or malformed .sig
    // never costs a full read of a large package.
    if (!hash_file(path, &state)) return SignatureStatus::kError;
    int rc = crypto_sign_final_verify(&state, sig,
                                      reinterpret_cast<const unsigned char*>(public_key.data()));
    return rc == 0 ? SignatureStatus::kValid : SignatureStatus::kInvalid;
}

namespace {

// The signature over everything fed into `state`; false when the key is unusable.
bool finish_signature(crypto_sign_state* state, const std::string& secret_key, unsigned char* sig) {
    return crypto_sign_final_create(state, sig, nullptr, reinterpret_cast<const unsigned char*>(secret_key.data())) ==
           0;
}

}  // namespace

bool sign_file(const std::string& path, const std::string& secret_key) {
    if (sodium_init() < 0 || secret_key.size() != kSecretKeyBytes) return false;
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!hash_file(path, &state)) return false;
    unsigned char sig[kSignatureBytes];
    if (!finish_signature(&state, secret_key, sig)) return false;
    // "wb" truncates an existing .sig, and the signature is made before the file is opened, so a
    // bad key leaves any old signature in place.
    File f = open_file(path + kSignatureSuffix, "wb");
    if (!f) return false;
    bool ok = std::fwrite(sig, 1, sizeof sig, f.get()) == sizeof sig;
    return (std::fflush(f.get()) == 0) && ok;
}

std::string sign_bytes(const std::string& data, const std::string& secret_key) {
    if (sodium_init() < 0 || secret_key.size() != kSecretKeyBytes) return std::string();
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    unsigned char sig[kSignatureBytes];
    if (!finish_signature(&state, secret_key, sig)) return std::string();
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

}  // namespace ZeltOs
