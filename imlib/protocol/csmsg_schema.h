// The schema of every message exchanged with the messaging server (CSMsg.proto)
// in its serialized FileDescriptorSet form, as registered into each client's
// protobuf environment. The bytes are generated at build time from the .proto.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZeltCloud {

// Name of the one file the schema holds.
constexpr const char* kCsMsgFileName = "CSMsg.proto";

const uint8_t* csmsg_schema_bytes();
size_t csmsg_schema_size();

}  // namespace ZeltCloud
