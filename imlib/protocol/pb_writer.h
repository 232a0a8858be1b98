// Builds one message of the server schema by field name and serializes it in
// the proto2 wire format. A failed set (unknown field, wrong kind of field) is
// remembered and makes serialize fail, so a misspelt field never goes out as
// a silently incomplete request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace google::protobuf {
class Message;
class FieldDescriptor;
}  // namespace google::protobuf

namespace ZeltCloud {

struct PbSchemaState;
struct PbWriterRoot;

class PbWriter {
public:
    ~PbWriter();
    PbWriter(const PbWriter&) = delete;
    PbWriter& operator=(const PbWriter&) = delete;

    // Sets an integer or bool field; the value is converted to the declared
    // type. On a repeated field each call appends one element.
    bool set_int(const std::string& field, int64_t value);
    // Sets a string or bytes field (any bytes, embedded zeros kept); appends
    // on a repeated field.
    bool set_string(const std::string& field, const void* bytes, size_t length);
    bool set_string(const std::string& field, const std::string& value) {
        return set_string(field, value.data(), value.size());
    }
    // Writer of a message-typed field (a new element on a repeated field);
    // owned by this writer. Null when the field is not a message field.
    PbWriter* nested(const std::string& field);

    // Serializes the message this writer fills into `out` (replacing what it
    // held, keeping its capacity). False when an earlier set on this writer
    // or any nested writer failed.
    bool serialize(std::string* out) const;

    // The message as filled so far, without the large string fields of the
    // top message, which serialize writes from a buffer of their own.
    const google::protobuf::Message& message() const { return *message_; }

private:
    friend class PbEnvironment;
    PbWriter(std::shared_ptr<PbWriterRoot> root, google::protobuf::Message* message);
    const google::protobuf::FieldDescriptor* field_or_fail(const std::string& name);
    void fail();

    std::shared_ptr<PbWriterRoot> root_;
    google::protobuf::Message* message_;
    std::vector<std::unique_ptr<PbWriter>> children_;
};

}  // namespace ZeltCloud
