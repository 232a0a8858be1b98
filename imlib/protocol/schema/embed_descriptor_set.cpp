// Build-time tool: turns the descriptor set that protoc writes for CSMsg.proto
// into the compact form the client carries (no json_name, no syntax, no
// options, no source info) and writes it as a C++ byte array.
//
// usage: embed_descriptor_set <in.pb> <out.cpp>
#include <google/protobuf/descriptor.pb.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

void strip_message(google::protobuf::DescriptorProto* message) {
    message->clear_options();
    for (auto& field : *message->mutable_field()) {
        field.clear_json_name();
        field.clear_options();
    }
    for (auto& nested : *message->mutable_nested_type()) strip_message(&nested);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <in.pb> <out.cpp>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    google::protobuf::FileDescriptorSet set;
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (!set.ParseFromString(raw) || set.file_size() != 1) {
        std::fprintf(stderr, "%s is not a descriptor set of one file\n", argv[1]);
        return 1;
    }
    auto* file = set.mutable_file(0);
    file->clear_syntax();
    file->clear_package();
    file->clear_options();
    file->clear_source_code_info();
    for (auto& message : *file->mutable_message_type()) strip_message(&message);

    std::string bytes;
    if (!set.SerializeToString(&bytes)) {
        std::fprintf(stderr, "cannot serialize the descriptor set\n");
        return 1;
    }

    std::ostringstream out;
    out << "// Generated at build time from CSMsg.proto; do not edit.\n"
        << "#include \"imlib/protocol/csmsg_schema.h\"\n\n"
        << "namespace ZeltCloud {\n\nnamespace {\nconst uint8_t kSchema[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02X,", static_cast<unsigned char>(bytes[i]));
        out << hex;
    }
    out << "\n};\n}  // namespace\n\n"
        << "const uint8_t* csmsg_schema_bytes() { return kSchema; }\n"
        << "size_t csmsg_schema_size() { return sizeof kSchema; }\n\n"
        << "}  // namespace ZeltCloud\n";

    std::ofstream dst(argv[2], std::ios::binary | std::ios::trunc);
    dst << out.str();
    dst.close();
    if (!dst) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
