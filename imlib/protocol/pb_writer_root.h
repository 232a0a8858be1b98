// Internal: what a writer and all its nested writers share: the schema, the
// message being built, whether any set failed, and the large string fields
// of the message kept outside it.
#pragma once

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

#include "imlib/protocol/pb_schema_state.h"

namespace ZeltCloud {

// A singular string or bytes field of the top message whose value is at
// least this long is copied into `outside` (a spare buffer of the thread)
// rather than into a string of its own inside the message, and written after
// the message's other fields when it is serialized.
constexpr size_t kOutsideFieldBytes = 2048;

struct OutsideField {
    int number = 0;
    size_t offset = 0;  // into PbWriterRoot::outside
    size_t length = 0;
};

struct PbWriterRoot {
    PbWriterRoot();
    ~PbWriterRoot();
    PbWriterRoot(const PbWriterRoot&) = delete;
    PbWriterRoot& operator=(const PbWriterRoot&) = delete;

    // Drops the outside value of field `number`, if any.
    void drop_outside(int number);

    std::shared_ptr<PbSchemaState> state;  // first: outlives the message
    std::unique_ptr<google::protobuf::Message> message;
    bool failed = false;
    std::string outside;
    std::vector<OutsideField> outside_fields;
};

}  // namespace ZeltCloud
