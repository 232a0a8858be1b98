/*
 * Maps a CONNECT token to a CONNACK decision: refusal tokens are checked first, then "nouser",
 * then a plain user id.
 */
#include "devserver/link/token_rule.h"

#include <cstdlib>

namespace ZeltDev {

ConnectDecision decide_connect(const std::string& token) {
    ConnectDecision d;
    static const std::string kRefuse = "refuse:";
    if (token.compare(0, kRefuse.size(), kRefuse) == 0) {
        const std::string digits = token.substr(kRefuse.size());
        char* end = nullptr;
        const long n = std::strtol(digits.c_str(), &end, 10);
        // A malformed or out-of-range number falls back to status 4, e.g. "refuse:" or
        // "refuse:70000".
        if (!digits.empty() && *end == '\0' && n >= 1 && n <= 65535) {
            d.status = static_cast<uint16_t>(n);
            if (n == 13) d.server_text = "logged in elsewhere";
            return d;
        }
        d.status = 4;
        return d;
    }
    d.server_text = "zelt devserver";
    if (token == "nouser") return d;
    // With no '#', npos keeps the whole token: "alice#d1" gives "alice", and "#d1" gives an empty
    // id.
    d.user_id = token.substr(0, token.find('#'));
    if (d.user_id.empty()) {
        d.status = 4;
        d.server_text.clear();
    }
    return d;
}

}  // namespace ZeltDev
