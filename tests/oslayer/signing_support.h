// A fresh signing key pair per test and helpers to sign files with it.
#pragma once

#include <sodium.h>

#include <string>

#include "oslayer/file_signature.h"

namespace ZeltTest {

struct TestKeys {
    std::string public_key;
    std::string secret_key;
    TestKeys() {
        if (sodium_init() < 0) return;
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        public_key.assign(reinterpret_cast<char*>(pk), sizeof pk);
        secret_key.assign(reinterpret_cast<char*>(sk), sizeof sk);
    }
    bool sign(const std::string& path) const { return ZeltOs::sign_file(path, secret_key); }
    std::string signature(const std::string& bytes) const { return ZeltOs::sign_bytes(bytes, secret_key); }
};

}  // namespace ZeltTest
