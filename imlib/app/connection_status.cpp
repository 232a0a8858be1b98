/*
 * Answers each connection rule by looking the value up in a small fixed list with one_of.
 */
#include "imlib/app/connection_status.h"

#include <initializer_list>

namespace ZeltIM {
namespace {

bool one_of(int32_t value, std::initializer_list<int32_t> set) {
    for (int32_t v : set)
        if (v == value) return true;
    return false;
}

}  // namespace

int32_t status_for_code(int32_t code, int32_t current) {
    switch (code) {
        case 0: return kStatusConnected;
        case 30002: return kStatusNetworkUnavailable;
        case 31010: return kStatusKickedOff;
        case 31006:
        case 32061: return kStatusServerInvalid;
        case 31001:
        case 31002:
        case 31003:
        case 31005:
        case 31007:
        case 31008: return kStatusRefused;
        case 31009:
        case 31011: return kStatusTokenIncorrect;
        case 30010:
        case 30020:
        case 30015:
        case 30018:
        case 31004:
        // These codes become the status unchanged; for example, code 31004 gives
        // kStatusUserRefused.
        case 31023: return code;
        // The outcome depends on the current status: code 30011 while refused (9) gives 30011, but
        // while connected (0) it gives 11.
        case 30011:
            return one_of(current, {6, 8, 9, 12, 13, 30010, 30015, 30018, 31004, 31023}) ? kStatusLinkLost
                                                                                          : kStatusUnavailable;
        default: return kStatusUnavailable;  // 32054 and every code not listed
    }
}

bool is_sticky_status(int32_t status) { return one_of(status, {6, 12, 31004, 31023}); }

// The checks run in order: no token blocks, then statuses 6, 10, 12 and 31004, then background,
// then the connected and terminal statuses. For example, status 11 with a token in the foreground
// gives true.
bool should_reconnect(bool have_token, int32_t status, bool background) {
    if (!have_token) return false;
    if (one_of(status, {6, 10, 12, 31004})) return false;
    if (background) return false;
    if (one_of(status, {0, 8, 9, 13, 30010, 30011, 30018, 30020, 31023})) return false;
    return true;
}

}  // namespace ZeltIM
