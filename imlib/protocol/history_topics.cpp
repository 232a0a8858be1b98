/*
 * Maps a conversation category to the server method for querying or cleaning its remote history,
 * with null for categories that have none. Categories 7 and 8 can be queried but have no clean
 * method, and category 4 appears in neither map.
 */
#include "imlib/protocol/history_topics.h"

namespace ZeltCloud {

const char* history_topic(int32_t category) {
    switch (category) {
        case 1: return "qryPMsg";
        case 2: return "qryDMsg";
        case 3: return "qryGMsg";
        case 5: return "qryCMsg";
        case 6: return "qrySMsg";
        case 7: return "qryMCMsg";
        case 8: return "qryMPMsg";
        default: return nullptr;
    }
}

const char* clean_history_topic(int32_t category) {
    switch (category) {
        case 1: return "cleanPMsg";
        case 2: return "cleanDMsg";
        case 3: return "cleanGMsg";
        case 5: return "cleanCMsg";
        case 6: return "cleanSMsg";
        default: return nullptr;
    }
}

}  // namespace ZeltCloud
