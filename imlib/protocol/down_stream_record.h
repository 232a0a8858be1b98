// Turns one DownStreamMessage of the server into a MessageRecord: the field
// mapping, direction, flags and read state, without any storage or listener
// side effect. The client core builds on it for pushed, pulled and synced
// messages and adds what needs its own state (saving, search text, chatroom
// activity).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imlib/base/types.h"

namespace ZeltCloud {

class PbReader;

struct DownStreamContext {
    // The signed-in user.
    std::string user_id;
    // Registered flags of a message type (bit 0 stored, bit 1 counted);
    // false when the type is not registered. May be empty.
    std::function<bool(const std::string& object_name, int32_t* flags)> type_flags;
};

// The fields of one DownStreamMessage the records are made from, as read off
// the wire (absent fields 0 or "", with has_* telling presence where the
// mapping asks for it).
struct DownStreamFields {
    std::string from_user_id;  // fromUserId
    int32_t type = 0;
    std::string group_id;      // groupId
    std::string classname;
    std::string content;
    int64_t data_time = 0;     // dataTime
    int64_t status = 0;
    std::string msg_id;        // msgId
    int32_t direction = 0;
    std::string source;
    int64_t i14 = 0;           // the sender's sequence number
    bool has_group_id = false;
    bool has_msg_id = false;
    bool has_source = false;
    bool has_i14 = false;
};

bool operator==(const DownStreamFields& a, const DownStreamFields& b);
inline bool operator!=(const DownStreamFields& a, const DownStreamFields& b) { return !(a == b); }

// The fields read by name from a decoded DownStreamMessage.
DownStreamFields down_stream_fields(const PbReader& message);

// Bits of the server's status word.
enum DownStreamStatusBit : int64_t {
    kStatusCountsForSync = 1 << 0,
    kStatusRead = 1 << 1,
    kStatusPersisted = 1 << 4,
    kStatusCounted = 1 << 5,
    kStatusMentioned = 1 << 6,
};

// Single-message decode: a pushed message, a chatroom pull (from_history
// false) or a history element (from_history true). record->target_id may be
// preset: it is kept for categories without a target of their own when the
// message comes from history, and when a group message lacks groupId.
// History records are read (read status 1; 2, listened, for a voice message
// "ZC:VcMsg"), mention nobody and do not count as unread.
// False, with the record left partly filled, when no record can be made: no
// sender, no object name, or no target.
bool record_from_down_stream(const PbReader& message, const DownStreamContext& context, bool from_history,
                             MessageRecord* record);

// Batch decode of the inbox sync. *inbox is true unless the server marked the
// message as sent by the user from another device. False as above.
bool batch_record_from_down_stream(const PbReader& message, const DownStreamContext& context,
                                   MessageRecord* record, bool* inbox);
// The same from fields already read; their texts move into the record.
bool batch_record_from_fields(DownStreamFields&& fields, const DownStreamContext& context, MessageRecord* record,
                              bool* inbox);

}  // namespace ZeltCloud
