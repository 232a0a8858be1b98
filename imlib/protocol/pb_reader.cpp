/*
 * Reads fields of a decoded dynamic message through reflection. Every getter goes through field(),
 * which resolves the name and checks the index, and returns a default when it gets null back.
 * Nested readers share root_ with their parent, so the decoded tree stays alive while a child
 * points into it.
 */
#include "imlib/protocol/pb_reader.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace ZeltCloud {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

PbReader::PbReader(std::shared_ptr<const Message> root, const Message* message)
    : root_(std::move(root)), message_(message) {}

PbReader::~PbReader() = default;

// A singular field accepts only index 0; a repeated one accepts [0, FieldSize), so index 3 of a
// three-element field gives null.
const FieldDescriptor* PbReader::field(const std::string& name, int index) const {
    const FieldDescriptor* f = message_->GetDescriptor()->FindFieldByName(name);
    if (!f || index < 0) return nullptr;
    if (f->is_repeated()) {
        if (index >= message_->GetReflection()->FieldSize(*message_, f)) return nullptr;
    } else if (index != 0) {
        return nullptr;
    }
    return f;
}

// Enum, float, double, string and message fields fall through to 0.
int64_t PbReader::get_int(const std::string& name, int index) const {
    const FieldDescriptor* f = field(name, index);
    if (!f) return 0;
    const auto* r = message_->GetReflection();
    const bool rep = f->is_repeated();
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            return rep ? r->GetRepeatedInt32(*message_, f, index) : r->GetInt32(*message_, f);
        case FieldDescriptor::CPPTYPE_INT64:
            return rep ? r->GetRepeatedInt64(*message_, f, index) : r->GetInt64(*message_, f);
        case FieldDescriptor::CPPTYPE_UINT32:
            // A uint32 is widened without any change of sign.
            return rep ? r->GetRepeatedUInt32(*message_, f, index) : r->GetUInt32(*message_, f);
        case FieldDescriptor::CPPTYPE_UINT64:
            // A uint64 above INT64_MAX comes back negative; for example, 2^64-1 reads as -1.
            return static_cast<int64_t>(rep ? r->GetRepeatedUInt64(*message_, f, index)
                                            : r->GetUInt64(*message_, f));
        case FieldDescriptor::CPPTYPE_BOOL:
            return (rep ? r->GetRepeatedBool(*message_, f, index) : r->GetBool(*message_, f)) ? 1 : 0;
        default:
            return 0;
    }
}

std::string PbReader::get_string(const std::string& name, int index) const {
    const FieldDescriptor* f = field(name, index);
    // String and bytes fields both have CPPTYPE_STRING, so this accepts either.
    if (!f || f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) return std::string();
    const auto* r = message_->GetReflection();
    return f->is_repeated() ? r->GetRepeatedString(*message_, f, index) : r->GetString(*message_, f);
}

// This bypasses field() because it takes no index; for a singular field it reports presence, not
// value, so a field that was sent as 0 still counts as 1.
int PbReader::size(const std::string& name) const {
    const FieldDescriptor* f = message_->GetDescriptor()->FindFieldByName(name);
    if (!f) return 0;
    const auto* r = message_->GetReflection();
    if (f->is_repeated()) return r->FieldSize(*message_, f);
    return r->HasField(*message_, f) ? 1 : 0;
}

std::unique_ptr<PbReader> PbReader::nested(const std::string& name, int index) const {
    const FieldDescriptor* f = field(name, index);
    if (!f || f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return nullptr;
    const auto* r = message_->GetReflection();
    const Message* child =
        f->is_repeated() ? &r->GetRepeatedMessage(*message_, f, index) : &r->GetMessage(*message_, f);
    // The child reader shares root_, so it stays valid even after this reader is destroyed.
    return std::unique_ptr<PbReader>(new PbReader(root_, child));
}

}  // namespace ZeltCloud
