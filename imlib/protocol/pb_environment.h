// The protobuf environment of one client: the registered server-message schema
// and a factory of messages, so that requests are built and responses read by
// type name and field name, without generated classes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imlib/base/thread_annotations.h"
#include "imlib/protocol/pb_reader.h"
#include "imlib/protocol/pb_writer.h"

namespace google::protobuf {
class Descriptor;
}

namespace ZeltCloud {

struct PbSchemaState;

class PbEnvironment {
public:
    PbEnvironment();
    ~PbEnvironment();
    PbEnvironment(const PbEnvironment&) = delete;
    PbEnvironment& operator=(const PbEnvironment&) = delete;

    // Registers a serialized FileDescriptorSet. Returns false with the reason
    // in *error when the bytes are not a valid schema (the environment then
    // has no schema) or a schema is already registered. Register before the
    // environment is shared with other threads.
    bool register_schema(const uint8_t* bytes, size_t length, std::string* error) EXCLUDES(register_mutex_);

    // Registers the server-message schema; a failure is logged as
    // "P-reason-C;;;register_pb;;;<reason>" and leaves the environment
    // without a schema, so every later encode fails.
    bool register_csmsg();

    bool has_schema() const { return registered_.load(std::memory_order_acquire); }

    // The message type of this name, or null (unknown name, no schema).
    const google::protobuf::Descriptor* find_type(const std::string& name) const;

    // An empty message of the type to fill; null when the type is unknown.
    std::unique_ptr<PbWriter> new_writer(const std::string& type_name) const;

    // Reads a body as a message of the type; null when the type is unknown or
    // the bytes are not a valid encoding. Absent fields read as 0 or "".
    std::unique_ptr<PbReader> new_reader(const std::string& type_name, const uint8_t* data,
                                          size_t length) const;

private:
    Mutex register_mutex_;  // one registration at a time
    std::atomic<bool> registered_{false};
    // Shared with every writer and reader, so they stay valid even when the
    // environment is freed before them. Only a registration changes it, and
    // only before it sets registered_; readers look at it only once they have
    // seen registered_ set, so it needs no lock of its own.
    std::shared_ptr<PbSchemaState> state_;
};

}  // namespace ZeltCloud
