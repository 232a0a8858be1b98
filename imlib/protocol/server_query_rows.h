// The table of simple server operations run by ServerQueryCommand: topic,
// log tag, request and response types, how the answer is read and how the
// server's status becomes what the listener hears.
#pragma once

#include <cstdint>

namespace ZeltCloud {

class PbReader;
struct QueryOutcome;

enum class ServerQuery {
    kAddBlacklist,
    kRemoveBlacklist,
    kBlacklistStatus,
    kBlacklist,
    kAddMessageBlocker,
    kRemoveMessageBlocker,
    kMessageBlockerStatus,
    kMessageBlockers,
    kQueryPushSetting,
    kUploadToken,
    kDownloadUrl,
    kVoipKey,
    kSetUserStatus,
    kGetUserStatus,
    kSubscribeUserStatus,
    kSearchAccount,
    kChatroomInfo,
    kRemoveRemoteConversation,
};

struct QueryRow {
    ServerQuery op;
    const char* topic;
    const char* log_tag;       // failure line "P-code-C;;;<log_tag>;;;%d"
    const char* request_type;
    const char* response_type; // null: the answer's body is not read
    // Fills the outcome from the decoded answer (with response_type).
    void (*read)(const PbReader& answer, QueryOutcome* out);
    // Turns the server's status into the status the listener hears and sets
    // outcome.value (status queries); null: the status is reported as is.
    int32_t (*map_status)(int32_t status, QueryOutcome* out);
    // Value a BizAckListener hears with a failure code before any answer.
    int32_t failure_value;
};

const QueryRow& query_row(ServerQuery op);

// Block states a status query reports.
constexpr int32_t kBlacklisted = 101;
constexpr int32_t kMessageBlocked = 102;

}  // namespace ZeltCloud
