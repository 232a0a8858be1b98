// libFuzzer target: arbitrary bytes read as a server message of any schema
// type, then every field walked by name, as the commands read them.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imlib/protocol/pb_environment.h"

namespace {

using ZeltCloud::PbReader;

void walk(const PbReader& reader, int depth) {
    const google::protobuf::Descriptor* type = reader.message().GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
        const std::string& name = type->field(i)->name();
        const int n = reader.size(name);
        for (int k = -1; k <= n; ++k) {  // one below and one beyond the range
            reader.get_int(name, k);
            reader.get_string(name, k);
            if (depth < 4) {
                if (auto nested = reader.nested(name, k)) walk(*nested, depth + 1);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZeltCloud::PbEnvironment* env = [] {
        auto* e = new ZeltCloud::PbEnvironment();
        e->register_csmsg();
        return e;
    }();
    if (size < 1) return 0;
    const google::protobuf::Descriptor* file_type = env->find_type("NotifyMsg");
    const google::protobuf::FileDescriptor* file = file_type->file();
    const google::protobuf::Descriptor* type = file->message_type(data[0] % file->message_type_count());
    if (auto reader = env->new_reader(type->name(), data + 1, size - 1)) walk(*reader, 0);
    return 0;
}
