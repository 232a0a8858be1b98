/*
 * Builds a descriptor pool from one serialized FileDescriptorSet, then hands out writers and
 * readers of dynamic messages made by the pool's factory. Every writer root and every reader's
 * deleter holds a copy of the shared schema state, so the descriptors and the factory outlive any
 * message made from them. Registration must succeed first: until registered_ is set, find_type,
 * new_writer and new_reader all return null. Registrations are serialized by a mutex, and once one
 * succeeds every later one is refused.
 */
#include "imlib/protocol/pb_environment.h"

#include <google/protobuf/descriptor.pb.h>

#include <climits>

#include "imlib/base/log.h"
#include "imlib/protocol/csmsg_schema.h"
#include "imlib/protocol/pb_log.h"
#include "imlib/protocol/pb_schema_state.h"
#include "imlib/protocol/pb_writer_root.h"

namespace ZeltCloud {

namespace {

// Collects the pool's complaints into one readable line.
class ErrorText final : public google::protobuf::DescriptorPool::ErrorCollector {
public:
    // Several complaints are joined with "; ", each as file:element: message.
    void AddError(const std::string& filename, const std::string& element_name,
                  const google::protobuf::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!text.empty()) text += "; ";
        text += filename + ":" + element_name + ": " + message;
    }
    std::string text;
};

}  // namespace

PbEnvironment::PbEnvironment() : state_(std::make_shared<PbSchemaState>()) { install_pb_log_handler(); }

PbEnvironment::~PbEnvironment() = default;

bool PbEnvironment::register_schema(const uint8_t* bytes, size_t length, std::string* error) {
    std::string ignored;
    // The error argument is optional; pointing it at a local lets every step below write the
    // reason without a null check.
    if (!error) error = &ignored;
    MutexLock lock(register_mutex_);
    // The check is made under the lock, so two concurrent registrations cannot both build into the
    // pool.
    if (registered_.load(std::memory_order_acquire)) {
        *error = "schema already registered";
        return false;
    }
    // ParseFromArray takes an int length, so anything above INT_MAX is refused rather than wrapped
    // to a negative size.
    if (!bytes || length == 0 || length > static_cast<size_t>(INT_MAX)) {
        *error = "empty or oversized descriptor set";
        return false;
    }
    google::protobuf::FileDescriptorSet set;
    if (!set.ParseFromArray(bytes, static_cast<int>(length))) {
        *error = "malformed descriptor set";
        return false;
    }
    if (set.file_size() == 0) {
        *error = "descriptor set holds no file";
        return false;
    }
    for (const auto& file : set.file()) {
        ErrorText errors;
        // Files are built in set order, and protobuf fails a file whose imports are not yet in the
        // pool, so the set must list dependencies before the files that use them.
        if (!state_->pool.BuildFileCollectingErrors(file, &errors)) {
            *error = errors.text.empty() ? "cannot build " + file.name() : errors.text;
            // A half-registered set is of no use; start again from an empty pool.
            state_ = std::make_shared<PbSchemaState>();
            return false;
        }
    }
    // The release store pairs with the acquire load in has_schema, so a thread that sees true also
    // sees the fully built pool.
    registered_.store(true, std::memory_order_release);
    return true;
}

bool PbEnvironment::register_csmsg() {
    std::string error;
    if (register_schema(csmsg_schema_bytes(), csmsg_schema_size(), &error)) return true;
    zc_log1(ZC_LOG_REASON("register_pb") "%s", error.c_str());
    return false;
}

const google::protobuf::Descriptor* PbEnvironment::find_type(const std::string& name) const {
    // The pool is only consulted once registration is complete.
    if (!has_schema()) return nullptr;
    return state_->pool.FindMessageTypeByName(name);
}

std::unique_ptr<PbWriter> PbEnvironment::new_writer(const std::string& type_name) const {
    const google::protobuf::Descriptor* type = find_type(type_name);
    if (!type) return nullptr;
    // The prototype belongs to the factory; New below makes a fresh message that the caller owns.
    const google::protobuf::Message* prototype = state_->factory.GetPrototype(type);
    if (!prototype) return nullptr;
    // The root keeps the schema state alive and owns the top message; the writer only gets a raw
    // pointer to it.
    auto root = std::make_shared<PbWriterRoot>();
    root->state = state_;
    root->message.reset(prototype->New());
    google::protobuf::Message* message = root->message.get();
    return std::unique_ptr<PbWriter>(new PbWriter(std::move(root), message));
}

std::unique_ptr<PbReader> PbEnvironment::new_reader(const std::string& type_name, const uint8_t* data,
                                                      size_t length) const {
    const google::protobuf::Descriptor* type = find_type(type_name);
    if (!type) return nullptr;
    // Null data is accepted only with length 0, which yields an empty message whose fields all
    // read as defaults.
    if (length > static_cast<size_t>(INT_MAX) || (!data && length > 0)) return nullptr;
    const google::protobuf::Message* prototype = state_->factory.GetPrototype(type);
    if (!prototype) return nullptr;
    // The deleter's captured copy of the state is released only after the message is deleted, so
    // the descriptors outlive the message.
    std::shared_ptr<PbSchemaState> state = state_;
    std::shared_ptr<google::protobuf::Message> decoded(
        prototype->New(), [state](google::protobuf::Message* m) { delete m; });
    // Missing required fields are tolerated: they read as defaults, as an
    // absent optional field does. Only a malformed encoding is refused.
    if (length > 0 && !decoded->ParsePartialFromArray(data, static_cast<int>(length))) return nullptr;
    const google::protobuf::Message* view = decoded.get();
    return std::unique_ptr<PbReader>(new PbReader(std::move(decoded), view));
}

}  // namespace ZeltCloud
