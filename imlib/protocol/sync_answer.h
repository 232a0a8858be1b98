// The inbox sync's answer (a HistoryMessagesO) read straight from its wire
// bytes into the fields the batch intake turns into records, without building
// the schema's generic message objects and reading them back by name.
//
// It accepts and refuses exactly what the generic decoder accepts and refuses,
// and reads the same values: unknown fields and fields of the wrong wire type
// are skipped (groups included, nested to the same depth limit), the last of
// repeated scalar fields wins, missing fields read as 0 or "", and every tag,
// varint and length is checked against the end of the message it sits in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imlib/protocol/down_stream_record.h"

namespace ZeltCloud {

class PbReader;

struct SyncAnswer {
    std::vector<DownStreamFields> list;  // in wire order
    int64_t sync_time = 0;               // syncTime
    int32_t has_msg = 0;                 // hasMsg
};

// False when the bytes are not a valid encoding (or longer than 2 GiB - 1);
// *out then holds whatever was read so far. An empty body is a valid answer
// with nothing in it.
bool decode_sync_answer(const uint8_t* data, size_t length, SyncAnswer* out);

// The same answer read by field name from a generically decoded
// HistoryMessagesO: the reference the wire decoder is held to.
SyncAnswer sync_answer_from_reader(const PbReader& answer);

}  // namespace ZeltCloud
