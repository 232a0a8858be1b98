// Proves the embedded server-message schema: its exact size and header, its
// compact form, and every type, field number, label and field type.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.pb.h>

#include <sstream>
#include <string>
#include <vector>

#include "imlib/protocol/csmsg_schema.h"

namespace ZeltCloud {
namespace {

using google::protobuf::FieldDescriptorProto;

// The schema as agreed with the server: "number name label type" per field,
// label r(equired) / o(ptional) / * (repeated); a capitalised type is one of
// the file's own messages.
const std::vector<std::pair<const char*, const char*>> kSchema = {
    {"NotifyMsg", "1 type r int32,2 time o int64,3 chrmId o string"},
    {"SyncRequestMsg",
     "1 syncTime r int64,2 ispolling r int32,3 isweb o int32,4 isPull o int32,5 isKeeping o bool,"
     "6 syncSend o int64"},
    {"UpStreamMessage",
     "1 sessionId r int32,2 classname r string,3 content r string,4 pushText o string,5 appData o string,"
     "6 users * string,7 sendTime o int64,8 msgUid o string,9 i9 o int32,10 i10 o int64"},
    {"DownStreamMessage",
     "1 fromUserId r string,2 type r int32,3 groupId o string,4 classname r string,5 content r string,"
     "6 dataTime r int64,7 status r int64,8 extra o int64,9 msgId o string,10 direction o int32,"
     "11 plantform o int32,12 isRemoved o int32,13 source o string,14 i14 o int64"},
    {"ChannelInvitationI", "1 users * string"},
    {"ChannelInfoO",
     "1 type r int32,2 channelId r string,3 channelName r string,4 adminUserId r string,"
     "5 firstTenUserIds * string,6 openStatus r int32"},
    {"ChannelInfosI", "1 page r int32,2 number o int32"},
    {"UserInfo", "1 userId r string,2 userName r string,3 userPortrait o string"},
    {"QNupTokenO", "1 deadline r int64,2 token r string"},
    {"GroupI", "1 groupInfo * UserInfo"},
    {"ChrmPullMsg", "1 syncTime r int64,2 count r int32"},
    {"AddUnpushPeriodI", "1 startTime r string,2 period o int32"},
    {"QueryUnpushPeriodO", "1 isUnpush r int32,2 startTime o string,3 period o int32"},
    {"HistoryMessagesO", "1 list * DownStreamMessage,2 syncTime r int64,3 hasMsg r int32"},
    {"MPFollowO", "1 nothing r int32,2 info o MpInfo"},
    {"MpInfo",
     "1 mpid r string,2 name r string,3 type r string,4 time r int64,5 portraitUrl o string,"
     "6 extra o string"},
    {"PullMpO", "1 status r int32,2 info * MpInfo"},
    {"RelationsO", "1 info * RelationInfo"},
    {"RelationInfo", "1 type r int32,2 userId r string,3 msg o DownStreamMessage,4 readMsgTime o int64"},
    {"DownUserExtendO", "1 nothing r int32,2 info o string"},
    {"ChatroomInfoO", "1 userTotalNums o int32,2 userInfos * QNupTokenO"},
    {"HistoryMsgI", "1 targetId o string,2 time o int64,3 count o int32,4 order o int32"},
    {"DeleteMsgI", "1 type o int32,2 conversationId o string,3 msgs * HistoryMsgI"},
    {"GetBlockerO", "1 users * AddUnpushPeriodI"},
    {"RtcKV", "1 s1 r string,2 s2 r string"},
    {"RtcInfo", "1 id r string,2 data * RtcKV"},
    {"RtcData", "1 r1 * RtcInfo,2 s2 o string,3 s3 o string"},
    {"RtcConfig", "1 s1 r string,2 s2 o string,3 i3 o int64,4 s4 o string"},
    {"RtcQuery", "1 i1 r int32,2 i2 r int32,3 s3 * string,4 s4 o string,5 s5 o string"},
    {"RtcPutData",
     "1 i1 r int32,2 i2 r int32,3 s3 r string,4 s4 r string,5 s5 o string,6 s6 o string"},
    {"RtcState", "1 s1 r string"},
    {"RtcDataI", "1 i1 r int32,2 r2 * RtcKV,3 s3 o string,4 s4 o string"},
    {"RelationsQ", "1 i1 o int32,2 i2 o int32,3 i3 o int64,4 i4 o int32"},
    {"ChrmKV", "1 s1 r string,2 s2 r string,3 i3 o int32,4 i4 o int64,5 s5 o string"},
    {"SetChrmKV", "1 r1 r ChrmKV,2 i2 r int32,3 u3 o UpStreamMessage,4 i4 o int32"},
    {"GetChrmKVI", "1 i1 r int64"},
    {"GetChrmKVO", "1 r1 * ChrmKV,2 i2 o int32,3 i3 o int64"},
};

// Maps a kSchema label letter to the descriptor label: "r" is required, "o" is optional, and any
// other letter, "*" included, reads as repeated.
FieldDescriptorProto::Label label_of(const std::string& l) {
    if (l == "r") return FieldDescriptorProto::LABEL_REQUIRED;
    if (l == "o") return FieldDescriptorProto::LABEL_OPTIONAL;
    return FieldDescriptorProto::LABEL_REPEATED;
}

// Maps a kSchema type word to the descriptor type. Only int32, int64, bool and string are scalar
// here, so any other word, such as "UserInfo", is taken as a message type and its name is checked
// against type_name in TypesAndFieldsInOrder.
FieldDescriptorProto::Type type_of(const std::string& t) {
    if (t == "int32") return FieldDescriptorProto::TYPE_INT32;
    if (t == "int64") return FieldDescriptorProto::TYPE_INT64;
    if (t == "bool") return FieldDescriptorProto::TYPE_BOOL;
    if (t == "string") return FieldDescriptorProto::TYPE_STRING;
    return FieldDescriptorProto::TYPE_MESSAGE;
}

// Pins the serialized schema's total length and its first three bytes. 2708 is the 3 header bytes
// plus the 2705-byte file record measured in the next test, so any change to the embedded schema
// fails here first.
TEST(CsMsgSchema, SizeAndHeader) {
    // ASSERT rather than EXPECT, because if the buffer were shorter the three byte reads below
    // would run past its end.
    ASSERT_EQ(csmsg_schema_size(), 2708u);
    const uint8_t* b = csmsg_schema_bytes();
    EXPECT_EQ(b[0], 0x0A);
    EXPECT_EQ(b[1], 0x91);
    EXPECT_EQ(b[2], 0x15);
}

// Parses the bytes as a FileDescriptorSet and requires exactly one file, CSMsg.proto. Package,
// syntax, options, source info, dependencies, enums, nested types, JSON names and defaults must
// all be absent, which keeps the schema in its compact form.
TEST(CsMsgSchema, CompactFormWithoutJsonNamesSyntaxOrOptions) {
    google::protobuf::FileDescriptorSet set;
    // The size is narrowed to int because ParseFromArray takes an int length; at 2708 bytes the
    // cast cannot overflow.
    ASSERT_TRUE(set.ParseFromArray(csmsg_schema_bytes(), static_cast<int>(csmsg_schema_size())));
    ASSERT_EQ(set.file_size(), 1);
    const auto& file = set.file(0);
    EXPECT_EQ(file.name(), "CSMsg.proto");
    EXPECT_FALSE(file.has_package());
    EXPECT_FALSE(file.has_syntax());
    EXPECT_FALSE(file.has_options());
    EXPECT_FALSE(file.has_source_code_info());
    EXPECT_EQ(file.dependency_size(), 0);
    EXPECT_EQ(file.enum_type_size(), 0);
    // The names streamed after each EXPECT identify the offending message or field in the failure
    // output.
    for (const auto& message : file.message_type()) {
        EXPECT_FALSE(message.has_options()) << message.name();
        EXPECT_EQ(message.nested_type_size(), 0) << message.name();
        for (const auto& field : message.field()) {
            EXPECT_FALSE(field.has_json_name()) << message.name() << "." << field.name();
            EXPECT_FALSE(field.has_options()) << message.name() << "." << field.name();
            EXPECT_FALSE(field.has_default_value()) << message.name() << "." << field.name();
        }
    }
    // The whole set is one length-delimited file record: 3 header bytes + 2705.
    EXPECT_EQ(file.ByteSizeLong(), 2705u);
}

// Walks kSchema and the parsed file side by side. Messages must appear in the same order, and each
// message's fields must match in order, name, number, label and type, with none missing and none
// extra.
TEST(CsMsgSchema, TypesAndFieldsInOrder) {
    google::protobuf::FileDescriptorSet set;
    ASSERT_TRUE(set.ParseFromArray(csmsg_schema_bytes(), static_cast<int>(csmsg_schema_size())));
    const auto& file = set.file(0);
    ASSERT_EQ(file.message_type_size(), static_cast<int>(kSchema.size()));
    // Also pins the table at 37 rows, so the table and the schema cannot both shrink unnoticed.
    ASSERT_EQ(kSchema.size(), 37u);
    for (size_t m = 0; m < kSchema.size(); ++m) {
        const auto& message = file.message_type(static_cast<int>(m));
        ASSERT_EQ(message.name(), kSchema[m].first);
        std::stringstream fields(kSchema[m].second);
        std::string entry;
        int f = 0;
        // Splits a row on commas, then reads each entry with >>. For example, "3 chrmId o string"
        // gives number 3, name "chrmId", label "o" and type "string".
        while (std::getline(fields, entry, ',')) {
            std::stringstream parts(entry);
            int number = 0;
            std::string name, label, type;
            parts >> number >> name >> label >> type;
            // Guards message.field(f), so a table entry beyond the parsed fields fails with the
            // missing name instead of indexing out of range.
            ASSERT_LT(f, message.field_size()) << message.name() << " lacks " << name;
            const auto& field = message.field(f++);
            SCOPED_TRACE(message.name() + "." + name);
            EXPECT_EQ(field.name(), name);
            EXPECT_EQ(field.number(), number);
            EXPECT_EQ(field.label(), label_of(label));
            EXPECT_EQ(field.type(), type_of(type));
            // A message-typed field must name its type with a leading dot and no package; for
            // example, GroupI.groupInfo must give ".UserInfo". Scalar fields must carry no
            // type_name at all.
            if (type_of(type) == FieldDescriptorProto::TYPE_MESSAGE) {
                EXPECT_EQ(field.type_name(), "." + type);
            } else {
                EXPECT_FALSE(field.has_type_name());
            }
        }
        // f counts the table entries consumed, so any parsed field beyond the last entry shows up
        // here.
        EXPECT_EQ(f, message.field_size()) << message.name() << " has extra fields";
    }
}

}  // namespace
}  // namespace ZeltCloud
