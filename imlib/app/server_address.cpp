#include "imlib/app/server_address.h"

namespace ZeltIM {

ZeltCloud::ServerEntry parse_server_address(const std::string& text) {
    ZeltCloud::ServerEntry entry;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return entry;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    entry.host = host;
    uint32_t port = 0;
    for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        port = port * 10 + static_cast<uint32_t>(text[i] - '0');
        if (port > 65535) return ZeltCloud::ServerEntry{entry.host, 0, 0};
    }
    entry.port = static_cast<uint16_t>(port);
    return entry;
}

}  // namespace ZeltIM
