#include "imlib/app/server_address.h"

namespace ZeltIM {

namespace {

bool starts_with_tls_scheme(const std::string& text) {
    static const char kScheme[] = "tls://";
    // sizeof counts the terminator, so 7 - 1 = 6 characters are compared.
    if (text.size() < sizeof kScheme - 1) return false;
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

ZeltCloud::ServerEntry parse_server_address(const std::string& whole) {
    ZeltCloud::ServerEntry entry;
    entry.tls = starts_with_tls_scheme(whole);
    const std::string text = entry.tls ? whole.substr(6) : whole;
    // The last colon is used so "[::1]:9000" gives host "::1" and port 9000.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return entry;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    entry.host = host;
    uint32_t port = 0;
    // Digits are read up to the first non-digit: "80x" gives 80, and an empty port gives 0.
    for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        port = port * 10 + static_cast<uint32_t>(text[i] - '0');
        // The check runs after each digit, so the uint32 never overflows; "70000" gives port 0.
        if (port > 65535) {
            entry.port = 0;
            return entry;
        }
    }
    entry.port = static_cast<uint16_t>(port);
    return entry;
}

}  // namespace ZeltIM
