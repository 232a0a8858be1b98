// How the development server answers a CONNECT, decided by the token alone:
//
//   "refuse:<n>"     CONNACK with status n (1 to 65535) and no user id; for
//                    status 13 the server text "logged in elsewhere" follows.
//   "nouser"         CONNACK with status 0 but an empty user id.
//   "<id>" or "<id>#<anything>"
//                    accepted: status 0, user id = the text before the first
//                    '#'. An empty id (or an empty token) is refused with 4.
#pragma once

#include <cstdint>
#include <string>

namespace ZeltDev {

struct ConnectDecision {
    uint16_t status = 0;
    std::string user_id;      // set when status is 0
    std::string server_text;  // sent with status 0 and 13
};

ConnectDecision decide_connect(const std::string& token);

}  // namespace ZeltDev
