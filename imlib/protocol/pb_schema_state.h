// Internal: the descriptor pool and message factory behind a PbEnvironment,
// shared by the environment and every writer and reader made from it.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>

namespace ZeltCloud {

struct PbSchemaState {
    google::protobuf::DescriptorPool pool;
    // Declared after the pool: destroyed first, while the descriptors live.
    google::protobuf::DynamicMessageFactory factory{&pool};
};

}  // namespace ZeltCloud
