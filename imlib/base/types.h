// Vocabulary shared by the client core, storage, commands and the application
// layer: conversation categories, message direction and status codes, the
// message record that travels between the layers, and the result codes
// (result_codes.h).
#pragma once

#include <cstdint>
#include <string>

#include "imlib/base/result_codes.h"

namespace ZeltCloud {

// Conversation categories (`category_id`).
enum Category : int32_t {
    kCategoryPrivate = 1,
    kCategoryDiscussion = 2,
    kCategoryGroup = 3,
    kCategoryChatroom = 4,
    kCategoryCustomerService = 5,
    kCategorySystem = 6,
    kCategoryAccountMc = 7,
    kCategoryAccountMp = 8,
    kCategoryPr = 12,
};

// Message direction (`message_direction`).
enum Direction : uint8_t {
    kDirectionSent = 0,
    kDirectionReceived = 1,
};

// Read status (`read_status`), meaningful for received messages.
enum ReadStatus : int32_t {
    kReadUnread = 0,
    kReadRead = 1,
    kReadListened = 2,
    kReadFlagged = 8,
};

// Send status (`send_status`), meaningful for sent messages.
enum SendStatus : int32_t {
    kSendSending = 10,
    kSendFailed = 20,
    kSendSent = 30,
    kSendReadByPeer = 50,
};

// Longest target id (and user id) in bytes.
constexpr size_t kMaxTargetIdBytes = 64;

// One message as exchanged between storage, the client core and the
// application layer. Field order and meaning follow the message table columns.
struct MessageRecord {
    std::string target_id;      // target_id
    std::string sender_id;      // sender_id
    std::string object_name;    // clazz_name, e.g. "ZC:TxtMsg"
    std::string content;        // content, as received
    std::string extra_content;  // extra_content (read only)
    std::string message_uid;    // extra_column5; empty until the server assigned one
    int32_t category = 0;       // category_id
    int32_t message_id = -1;    // id; -1 when not stored
    uint8_t direction = 0;      // 1 received, 0 sent
    int32_t read_status = 0;
    int32_t send_status = kSendSending;
    int64_t send_time = 0;      // server time, ms
    int64_t receive_time = 0;   // local wall clock, ms
    int64_t delete_time = 0;    // read only
    std::string extra;          // extra_column4 (read only)
    std::string source;         // origin tag from the server
    std::string search_text;    // extra_column6
    int32_t counts_unread = 0;  // stored inverted as extra_column1
    int32_t mentioned = 0;      // extra_column3
    uint8_t persisted = 0;
    uint8_t offline = 0;
    uint8_t is_command = 0;
    int64_t msg_cuid = 0;       // sender's client sequence number
};

}  // namespace ZeltCloud
