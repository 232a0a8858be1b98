// Steps shared by the history queries (per conversation and per chatroom) and
// the remote history deletion: filling the "HistoryMsgI" request and reading
// a "HistoryMessagesO" page into message records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imlib/base/listeners.h"
#include "imlib/base/types.h"

namespace ZeltCloud {

class PbReader;
class PbWriter;
class ISyncHost;

// Fills a "HistoryMsgI" request with targetId and time.
std::function<void(PbWriter&)> history_request(const std::string& target_id, int64_t time);
// Fills a "HistoryMsgI" request with targetId, time, count and order.
std::function<void(PbWriter&)> history_request(const std::string& target_id, int64_t time, int32_t count,
                                                int32_t order);
// Reports a failed query to `listener` (may be null) as error(code).
std::function<void(int32_t)> report_history_error(HistoryMessageListener* listener);

// One decoded history answer.
struct HistoryPage {
    std::vector<MessageRecord> records;  // the usable messages, in list order
    int64_t sync_time = 0;               // syncTime of the answer
    int32_t has_msg = 0;                 // hasMsg of the answer
};

// Logs "P-reason-C;;;<log_name>;;;size:..,time:..,remain:.." and decodes each
// element of the answer's list as a history message of `target_id`, keeping
// those the sync side accepts.
HistoryPage read_history_page(ISyncHost& sync, const PbReader& response, const std::string& target_id,
                              const char* log_name);

}  // namespace ZeltCloud
