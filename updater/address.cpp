/*
 * Checks an address's scheme and turns an address text into the percent-encoded UTF-8 form used
 * for the request; both work byte by byte on std::string.
 */
#include "updater/address.h"

#include <cstring>

#include "oslayer/charset.h"

namespace ZeltUpdate {

bool is_http_address(const std::string& address) {
    auto starts = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        if (address.size() < n) return false;
        for (size_t i = 0; i < n; ++i) {
            char c = address[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

std::string encode_address(const std::string& address) {
    // Characters outside ASCII are first turned into proper UTF-8 by the
    // character-set converter (each character in as many bytes as it needs).
    const std::string utf8 = ZeltOs::locale_to_utf8(address);
    static const char* kHex = "0123456789ABCDEF";
    static const char* kKeep = "=!~*'()/.:-,%";
    std::string out;
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        if (c == ' ') {
            out += '+';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   (c != 0 && std::strchr(kKeep, c))) {
            out += char(c);
        } else {
            // The byte is split into its high and low four bits, e.g. byte 0xE4 becomes "%E4".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace ZeltUpdate
