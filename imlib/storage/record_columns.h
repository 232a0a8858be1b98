// Reads a result row of ZCT_MESSAGE into a MessageRecord, given the order in
// which the query lists its columns.
#pragma once

#include <initializer_list>

#include "imlib/base/types.h"
#include "imlib/storage/statement.h"

namespace ZeltCloud {

enum class MessageColumn {
    kId,             // id
    kTargetId,       // target_id
    kCategory,       // category_id
    kContent,        // content
    kDirection,      // message_direction
    kReadStatus,     // read_status
    kReceiveTime,    // receive_time
    kSendTime,       // send_time
    kObjectName,     // clazz_name
    kSendStatus,     // send_status
    kSenderId,       // sender_id
    kExtraContent,   // extra_content
    kUid,            // extra_column5
    kExtra,          // extra_column4
    kDeleteTime,     // delete_time
    kSkip,           // a column that is not part of the record
};

inline void read_message_columns(const Statement& st, std::initializer_list<MessageColumn> columns,
                                 MessageRecord* r) {
    int i = 0;
    for (MessageColumn c : columns) {
        switch (c) {
            case MessageColumn::kId: r->message_id = st.int32(i); break;
            case MessageColumn::kTargetId: r->target_id = st.text(i); break;
            case MessageColumn::kCategory: r->category = st.int32(i); break;
            case MessageColumn::kContent: r->content = st.text(i); break;
            case MessageColumn::kDirection: r->direction = static_cast<uint8_t>(st.int32(i)); break;
            case MessageColumn::kReadStatus: r->read_status = st.int32(i); break;
            case MessageColumn::kReceiveTime: r->receive_time = st.int64(i); break;
            case MessageColumn::kSendTime: r->send_time = st.int64(i); break;
            case MessageColumn::kObjectName: r->object_name = st.text(i); break;
            case MessageColumn::kSendStatus: r->send_status = st.int32(i); break;
            case MessageColumn::kSenderId: r->sender_id = st.text(i); break;
            case MessageColumn::kExtraContent: r->extra_content = st.text(i); break;
            case MessageColumn::kUid: r->message_uid = st.text(i); break;
            case MessageColumn::kExtra: r->extra = st.text(i); break;
            case MessageColumn::kDeleteTime: r->delete_time = st.int64(i); break;
            case MessageColumn::kSkip: break;
        }
        ++i;
    }
    // Every row read back is a stored message.
    r->persisted = 1;
}

}  // namespace ZeltCloud
