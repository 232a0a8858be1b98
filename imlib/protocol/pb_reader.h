// Reads one decoded message of the server schema by field name. Every read is
// safe: an unknown field, a wrong kind of field or an index out of range reads
// as 0, "" or null, as does an absent optional field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace google::protobuf {
class Message;
class FieldDescriptor;
}  // namespace google::protobuf

namespace ZeltCloud {

struct PbSchemaState;

class PbReader {
public:
    ~PbReader();
    PbReader(const PbReader&) = delete;
    PbReader& operator=(const PbReader&) = delete;

    // Integer or bool field as 64 bits; element `index` of a repeated field
    // (index 0 for a single field).
    int64_t get_int(const std::string& field, int index = 0) const;
    // String or bytes field, embedded zeros kept.
    std::string get_string(const std::string& field, int index = 0) const;
    // Elements of a repeated field; 1 or 0 (present or not) for a single one.
    int size(const std::string& field) const;
    // True when a single field is present or a repeated field is not empty.
    bool has(const std::string& field) const { return size(field) > 0; }
    // Reader of a message-typed field (element `index` of a repeated one).
    // An absent single message reads as all defaults; null for an unknown or
    // non-message field or an index out of range.
    std::unique_ptr<PbReader> nested(const std::string& field, int index = 0) const;

    const google::protobuf::Message& message() const { return *message_; }

private:
    friend class PbEnvironment;
    // `root` keeps the decoded tree (and through it the schema) alive.
    PbReader(std::shared_ptr<const google::protobuf::Message> root,
              const google::protobuf::Message* message);
    const google::protobuf::FieldDescriptor* field(const std::string& name, int index) const;

    std::shared_ptr<const google::protobuf::Message> root_;
    const google::protobuf::Message* message_;
};

}  // namespace ZeltCloud
