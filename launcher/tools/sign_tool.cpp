// TarvekOrrelinSign: makes key pairs and detached signatures for the files the
// launcher verifies before it starts the desktop application.
//   TarvekOrrelinSign keygen <public-key-file> <secret-key-file>
//   TarvekOrrelinSign sign <secret-key-file> <file>...
// Keys are stored as hexadecimal text; signatures go to "<file>.sig".
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "oslayer/file_signature.h"

namespace {

// sodium_bin2hex writes a terminating zero, so the buffer has one extra byte, which pop_back
// removes. Example: 32 key bytes give 64 hex characters.
std::string hex(const unsigned char* p, size_t n) {
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(&s[0], s.size(), p, n);
    s.pop_back();
    return s;
}

bool write_text(const char* path, const std::string& text) {
    // The file is truncated and the text is written with a trailing newline. The only error check
    // is the stream state after writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text << "\n";
    return static_cast<bool>(out);
}

int usage() {
    std::fprintf(stderr,
                 "usage: TarvekOrrelinSign keygen <public-key-file> <secret-key-file>\n"
                 "       TarvekOrrelinSign sign <secret-key-file> <file>...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // sodium_init must succeed before any key or signature call. Its failure is reported like a
    // usage error, with exit code 2.
    if (argc < 2 || sodium_init() < 0) return usage();
    if (std::strcmp(argv[1], "keygen") == 0 && argc == 4) {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        bool ok = write_text(argv[2], hex(pk, sizeof pk)) && write_text(argv[3], hex(sk, sizeof sk));
        // The secret key is wiped from the stack once written, whether or not the writes
        // succeeded.
        sodium_memzero(sk, sizeof sk);
        return ok ? 0 : 1;
    }
    if (std::strcmp(argv[1], "sign") == 0 && argc >= 4) {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string key = ZeltOs::bytes_from_hex(text.str());
        // The key file is accepted only when its text decodes to exactly kSecretKeyBytes bytes.
        if (key.size() != ZeltOs::kSecretKeyBytes) {
            std::fprintf(stderr, "TarvekOrrelinSign: %s holds no secret key\n", argv[2]);
            return 1;
        }
        int rc = 0;
        // Every file is tried even after a failure, and exit code 1 means at least one file could
        // not be signed.
        for (int i = 3; i < argc; ++i) {
            if (!ZeltOs::sign_file(argv[i], key)) {
                std::fprintf(stderr, "TarvekOrrelinSign: cannot sign %s\n", argv[i]);
                rc = 1;
            }
        }
        return rc;
    }
    return usage();
}
