/*
 * Fills a dynamic message through reflection. Every writer of one message shares a PbWriterRoot,
 * which owns the top message, a failure flag and a side buffer. set_string keeps plain singular
 * strings of the top message that are at least kOutsideFieldBytes long in that buffer rather than
 * in the message, and serialize appends them after the message's own bytes. A failed set on any
 * writer sharing the root marks it failed, and serialize then refuses. Nested writers are owned by
 * their parent and point into its message.
 */
#include "imlib/protocol/pb_writer.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>

#include "imlib/base/spare_buffers.h"
#include "imlib/protocol/pb_wire.h"
#include "imlib/protocol/pb_writer_root.h"

namespace ZeltCloud {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

PbWriterRoot::PbWriterRoot() : outside(take_spare_string()) {}

// Freeing the message in the body, before any member is destroyed, keeps the schema state alive
// while the message goes, whatever order the members have.
PbWriterRoot::~PbWriterRoot() {
    message.reset();  // before the schema state goes
    // The buffer goes back through give_back_spare_string, pairing with take_spare_string in the
    // constructor.
    give_back_spare_string(std::move(outside));
}

// Removes every record of this field number; bytes already appended stay in the buffer but are no
// longer written.
void PbWriterRoot::drop_outside(int number) {
    outside_fields.erase(std::remove_if(outside_fields.begin(), outside_fields.end(),
                                        [number](const OutsideField& f) { return f.number == number; }),
                         outside_fields.end());
}

PbWriter::PbWriter(std::shared_ptr<PbWriterRoot> root, Message* message)
    : root_(std::move(root)), message_(message) {}

PbWriter::~PbWriter() {
    // Nested writers point into this writer's message: drop them first.
    children_.clear();
}

// The flag lives in the shared root, so a failure in a nested writer also makes the top writer's
// serialize fail.
void PbWriter::fail() { root_->failed = true; }

const FieldDescriptor* PbWriter::field_or_fail(const std::string& name) {
    const FieldDescriptor* field = message_->GetDescriptor()->FindFieldByName(name);
    if (!field) fail();
    return field;
}

// Values are narrowed by plain casts: 0x100000001 set into an int32 field stores 1. Enum, float
// and double fields fail.
bool PbWriter::set_int(const std::string& name, int64_t value) {
    const FieldDescriptor* field = field_or_fail(name);
    if (!field) return false;
    const Reflection* r = message_->GetReflection();
    const bool rep = field->is_repeated();
    switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            rep ? r->AddInt32(message_, field, static_cast<int32_t>(value))
                : r->SetInt32(message_, field, static_cast<int32_t>(value));
            return true;
        case FieldDescriptor::CPPTYPE_INT64:
            rep ? r->AddInt64(message_, field, value) : r->SetInt64(message_, field, value);
            return true;
        case FieldDescriptor::CPPTYPE_UINT32:
            rep ? r->AddUInt32(message_, field, static_cast<uint32_t>(value))
                : r->SetUInt32(message_, field, static_cast<uint32_t>(value));
            return true;
        case FieldDescriptor::CPPTYPE_UINT64:
            rep ? r->AddUInt64(message_, field, static_cast<uint64_t>(value))
                : r->SetUInt64(message_, field, static_cast<uint64_t>(value));
            return true;
        case FieldDescriptor::CPPTYPE_BOOL:
            rep ? r->AddBool(message_, field, value != 0) : r->SetBool(message_, field, value != 0);
            return true;
        default:
            fail();
            return false;
    }
}

bool PbWriter::set_string(const std::string& name, const void* bytes, size_t length) {
    const FieldDescriptor* field = field_or_fail(name);
    if (!field) return false;
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING || (!bytes && length > 0)) {
        fail();
        return false;
    }
    const Reflection* r = message_->GetReflection();
    // Only the top message's plain singular fields go to the side buffer; repeated, extension and
    // oneof fields always stay in the message.
    const bool top = message_ == root_->message.get();
    const bool plain_singular = !field->is_repeated() && !field->is_extension() && !field->containing_oneof();
    if (top && plain_singular) {
        // Dropping the earlier record makes a second set replace the first: after 5000 bytes and
        // then 10 bytes, only the 10 bytes remain, and they are stored in the message.
        root_->drop_outside(field->number());
        if (length >= kOutsideFieldBytes) {
            // Clearing any in-message value keeps the field from being written twice.
            r->ClearField(message_, field);
            // The offset is the buffer's size before this append.
            root_->outside_fields.push_back(OutsideField{field->number(), root_->outside.size(), length});
            root_->outside.append(static_cast<const char*>(bytes), length);
            return true;
        }
    }
    // With length 0 the string constructor never receives the possibly null pointer.
    std::string value = length ? std::string(static_cast<const char*>(bytes), length) : std::string();
    if (field->is_repeated()) {
        r->AddString(message_, field, std::move(value));
    } else {
        r->SetString(message_, field, std::move(value));
    }
    return true;
}

PbWriter* PbWriter::nested(const std::string& name) {
    const FieldDescriptor* field = field_or_fail(name);
    if (!field) return nullptr;
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        fail();
        return nullptr;
    }
    const Reflection* r = message_->GetReflection();
    // Sub-messages are made by the shared factory, so they are dynamic messages of the same pool.
    Message* child = field->is_repeated() ? r->AddMessage(message_, field, &root_->state->factory)
                                          : r->MutableMessage(message_, field, &root_->state->factory);
    // The returned pointer stays valid for as long as this writer does.
    children_.push_back(std::unique_ptr<PbWriter>(new PbWriter(root_, child)));
    return children_.back().get();
}

bool PbWriter::serialize(std::string* out) const {
    // The flag covers the whole root, so even a nested writer refuses once any writer sharing the
    // root has failed.
    if (!out || root_->failed) return false;
    // Required fields the caller did not set are left out rather than
    // refused: the server decides what it accepts.
    if (!message_->SerializePartialToString(out)) return false;
    // Side-buffer fields belong only to the top message, so a nested writer's bytes end here.
    if (message_ != root_->message.get()) return true;
    // Fields may come in any order on the wire; the large ones follow.
    for (const OutsideField& f : root_->outside_fields) {
        // For field 3 holding 5000 bytes this writes key 0x1a, the length varint 0x88 0x27, then
        // the bytes.
        append_pb_bytes(out, f.number, root_->outside.data() + f.offset, f.length);
    }
    return true;
}

}  // namespace ZeltCloud
