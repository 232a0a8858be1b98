// Plain records that the per-user database hands to its callers besides
// MessageRecord: conversations, search hits, own-copy lookups of the batch
// intake, group trim entries, chatroom statuses and subscribed accounts.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/base/account_record.h"
#include "imlib/base/types.h"

namespace ZeltCloud {

// One row of ZCT_CONVERSATION with its latest message attached.
// The newest of one or more messages just stored in one conversation, and how
// its conversation takes them in.
struct ConversationNews {
    std::string target_id;
    int32_t category = 0;
    int64_t time = 0;          // send time of the newest message
    std::string object_name;   // of the newest message; empty for a batch
    int32_t row_id = -1;       // row of the newest message
    int32_t unread = 0;        // how many of them count as unread
    int32_t mentions = 0;
    bool from_history = false;
    bool local = false;
    // Account conversations (7, 8) are kept only for followed accounts.
    bool pull_accounts = false;
    // For an account not followed: mark its received messages read (one
    // message saved) or leave them as they are (a sync batch).
    bool mark_unfollowed_read = false;
};

struct ConversationRecord {
    std::string target_id;
    int32_t category = 0;
    std::string title;          // conversation_title
    int32_t is_top = 0;
    int32_t unread_count = 0;
    std::string draft;          // draft_message
    std::string extra;          // extra_column5
    int64_t last_time = 0;
    int64_t top_time = 0;
    int32_t latest_message_id = -1;
    int32_t block_status = 0;   // 100 = notifications blocked
    int32_t mention_count = 0;
    int32_t hidden = 0;         // extra_column1
    bool has_latest = false;    // latest_message holds a stored message
    MessageRecord latest_message;
    // Latest message's send time (last time without one), raised to top time.
    int64_t display_time = 0;
};

// One conversation found by a keyword search over several conversations.
struct ConversationMatch {
    ConversationRecord conversation;
    int32_t match_count = 0;
    MessageRecord message;  // one of the matching messages
};

// A sent message of a sync batch that may be this device's own copy.
struct OwnCopyLookup {
    int32_t category = 0;
    int32_t row_id = 0;       // filled in when an unconfirmed stored copy is found
    std::string target_id;
    std::string sender_id;
    std::string content;      // tells apart rows stored in one millisecond
    std::string uid;          // uid the server gave the message
    int64_t send_time = 0;    // server time of the message
    int64_t msg_cuid = 0;     // the sender's number the server echoed: its stored send time
};

// Tally of one group's received messages during a sync, for the group trim.
struct GroupTrimEntry {
    std::string group_id;
    int32_t count = 0;
    int64_t first_time = 0;  // send time of the first tallied message
};

// One key-value status of a chatroom.
struct ChatroomStatusEntry {
    std::string target_id;  // chatroom id
    std::string key;
    std::string value;
    int64_t version = 0;
    std::string operator_id;
    bool deleted = false;   // only read by apply_status_changes
};

// The sync high-water marks of a user (ZCT_SYNC): the send time of the newest
// received message that counts for sync, and of the newest confirmed sent one.
struct SyncMarks {
    int64_t sync_time = 0;  // received
    int64_t send_time = 0;  // sent
};

}  // namespace ZeltCloud
