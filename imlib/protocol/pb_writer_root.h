// Internal: what a writer and all its nested writers share: the schema, the
// message being built and whether any set failed.
#pragma once

#include <google/protobuf/message.h>

#include <memory>

#include "imlib/protocol/pb_schema_state.h"

namespace ZeltCloud {

struct PbWriterRoot {
    std::shared_ptr<PbSchemaState> state;  // first: outlives the message
    std::unique_ptr<google::protobuf::Message> message;
    bool failed = false;
};

}  // namespace ZeltCloud
