// The sync answer's wire decoder against the generic decoder: for hand-made
// and malformed answers both must accept or refuse alike and read the same
// fields, and the records made from them must be the same.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "imlib/protocol/down_stream_record.h"
#include "imlib/protocol/pb_environment.h"
#include "imlib/protocol/pb_reader.h"
#include "imlib/protocol/sync_answer.h"

namespace ZeltCloud {

// gtest's printer for DownStreamFields, found by argument-dependent lookup because it is in the
// type's namespace. It makes a failing EXPECT_EQ on list elements print every field, with each
// optional field shown as has-flag:value.
void PrintTo(const DownStreamFields& f, std::ostream* os) {
    *os << "{from=" << f.from_user_id << " type=" << f.type << " group=" << f.has_group_id << ":" << f.group_id
        << " class=" << f.classname << " content=" << f.content << " time=" << f.data_time << " status=" << f.status
        << " uid=" << f.has_msg_id << ":" << f.msg_id << " dir=" << f.direction << " source=" << f.has_source << ":"
        << f.source << " i14=" << f.has_i14 << ":" << f.i14 << "}";
}

namespace {

// Base-128 varint: the low 7 bits come first, and the high bit marks that more bytes follow. For
// example, 300 becomes 0xAC 0x02, and ~0 needs ten bytes.
std::string varint(uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
    return out;
}
// A key is the field number shifted left 3 bits, with the wire type in the low three bits; for
// example, field 1 with wire type 2 gives 0x0A.
std::string tag(uint32_t field, uint32_t wire) { return varint((uint64_t{field} << 3) | wire); }
// Wire type 0: the key followed by the value as a varint.
std::string num(uint32_t field, uint64_t v) { return tag(field, 0) + varint(v); }
// Wire type 2: the key, a varint byte length, then the bytes themselves.
std::string text(uint32_t field, const std::string& s) { return tag(field, 2) + varint(s.size()) + s; }
// One entry of the answer's list: field 1 carrying a nested message as length-delimited bytes.
std::string element(const std::string& body) { return text(1, body); }
// Writes depth start-group tags followed by as many end-group tags, giving an empty but properly
// nested group chain of the given depth.
std::string groups(uint32_t field, int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += tag(field, 3);
    for (int i = 0; i < depth; ++i) out += tag(field, 4);
    return out;
}
// Builds literal bytes for malformed encodings that the helpers above cannot produce.
std::string raw(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

// A complete message with every field the records use and the unused ones.
const std::string kFull = text(1, "bob") + num(2, 3) + text(3, "g1") + text(4, "ZC:TxtMsg") + text(5, "{\"a\":1}") +
                          num(6, 1700000000123) + num(7, 1 | 16 | 32 | 64) + num(8, 5) + text(9, "UID-1") +
                          num(10, 1) + num(11, 2) + num(12, 0) + text(13, "web") + num(14, 42);

// name labels the trace, bytes holds the encoded answer, and valid says whether both decoders must
// accept it.
struct Case {
    const char* name;
    std::string bytes;
    bool valid;
};

// Covers field order, repetition, wrong wire types, unknown fields, varint, tag and length widths,
// truncation, field number 0, bad wire types and group nesting. Top-level nesting is accepted at
// 100 groups and refused at 101, but inside an element the limit drops to 99, so the element's own
// level counts toward the same limit.
std::vector<Case> cases() {
    return {
        {"empty answer", "", true},
        {"two full messages and the answer's fields",
         element(kFull) + element(text(1, "carol") + text(4, "ZC:ImgMsg")) + num(2, 1700000000999) + num(3, 1), true},
        {"fields in any order, list interleaved",
         num(3, 0) + element(kFull) + num(2, 7) + element("") + element(text(9, "u")), true},
        {"last scalar wins, repeated strings too",
         num(2, 1) + num(2, 9) + num(3, 1) + num(3, 0) +
             element(text(1, "a") + text(1, "b") + num(2, 1) + num(2, 3) + text(3, "x") + text(3, "y") + num(14, 1) +
                     num(14, 2)),
         true},
        {"wrong wire types are skipped as unknown",
         tag(2, 2) + varint(1) + "x" + num(1, 5) + tag(3, 5) + "abcd" +
             element(num(1, 7) + text(2, "type") + tag(3, 5) + "abcd" + tag(6, 1) + "12345678" + text(14, "i") +
                     tag(9, 0) + varint(3) + text(10, "d")),
         true},
        {"unknown fields of every wire type",
         num(99, 1) + tag(100, 1) + "12345678" + text(101, "zz") + tag(102, 3) + num(1, 1) + text(2, "in") +
             tag(102, 4) + tag(103, 5) + "1234" +
             element(num(50, 1) + tag(51, 1) + "12345678" + text(52, "q") + groups(53, 3) + tag(54, 5) + "1234"),
         true},
        {"the list as a group is an unknown group", tag(1, 3) + text(1, "x") + tag(1, 4), true},
        {"int32 fields keep the low 32 bits of a 64-bit varint",
         num(3, 0xFFFFFFFF00000002ULL) + element(num(2, 0x1'0000'0003ULL) + num(10, ~uint64_t{0})), true},
        {"negative int64 in ten bytes", num(2, ~uint64_t{0}) + element(num(6, ~uint64_t{0} - 5)), true},
        {"ten-byte varint with bits past 64",
         tag(2, 0) + raw({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}), true},
        {"eleven-byte varint",
         tag(2, 0) + raw({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), false},
        {"five-byte tag, bits past 32 dropped", raw({0x90, 0x80, 0x80, 0x80, 0x10}) + varint(77), true},
        {"six-byte tag", raw({0x90, 0x80, 0x80, 0x80, 0x80, 0x00}) + varint(77), false},
        {"padded five-byte length", tag(1, 2) + raw({0x80, 0x80, 0x80, 0x80, 0x00}), true},
        {"six-byte length", tag(1, 2) + raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), false},
        {"length over 2 GiB", tag(1, 2) + raw({0x80, 0x80, 0x80, 0x80, 0x08}), false},
        {"truncated varint", tag(2, 0) + raw({0x80}), false},
        {"tag without value", tag(2, 0), false},
        {"truncated tag", raw({0x80}), false},
        {"element longer than the answer", tag(1, 2) + varint(10) + text(1, "ab"), false},
        {"string past its element's end", tag(1, 2) + varint(3) + tag(1, 2) + varint(5) + "ab" + num(2, 1), false},
        {"varint past its element's end", tag(1, 2) + varint(1) + tag(2, 0) + varint(1), false},
        {"truncated fixed64", tag(9, 1) + "1234567", false},
        {"truncated fixed32 in an element", element(tag(9, 5) + "123"), false},
        {"zero tag", num(2, 1) + raw({0x00}), false},
        {"zero tag in an element", element(raw({0x00})), false},
        {"field number 0", tag(0, 0) + varint(1), false},
        {"field number 0 in an element", element(tag(0, 2) + varint(0)), false},
        {"stray end-group", tag(5, 4), false},
        {"stray end-group in an element", element(tag(5, 4)), false},
        {"wire type 6", tag(5, 6) + "abcdefgh", false},
        {"wire type 7 in an element", element(tag(5, 7)), false},
        {"group closed by another field's end", tag(5, 3) + tag(6, 4), false},
        {"group never closed", tag(5, 3) + num(1, 1), false},
        {"group closed in an element", element(tag(5, 3)) + tag(5, 4), false},
        {"100 nested groups", groups(7, 100), true},
        {"101 nested groups", groups(7, 101), false},
        {"99 nested groups in an element", element(groups(7, 99)), true},
        {"100 nested groups in an element", element(groups(7, 100)), false},
        {"element with only a uid (missing required fields read as 0)", element(text(9, "only")), true},
        {"embedded zeros and bytes over 0x7f in texts",
         element(text(1, std::string("a\0b", 3)) + text(5, "\xff\xfe")), true},
    };
}

// Registers the schema before each test. generic reads the bytes as HistoryMessagesO through the
// environment and yields null when it refuses them.
class SyncAnswerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(env.register_csmsg()); }
    std::unique_ptr<PbReader> generic(const std::string& bytes) const {
        return env.new_reader("HistoryMessagesO", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    PbEnvironment env;
};

// Both decoders must judge each case alike. For accepted cases, sync_time, has_msg and every list
// element must equal what sync_answer_from_reader extracts from the generic reading.
TEST_F(SyncAnswerTest, ReadsWhatTheGenericDecoderReads) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PbReader> reference = generic(c.bytes);
        SyncAnswer answer;
        const bool ok = decode_sync_answer(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &answer);
        // Checks the table's valid flag against the generic decoder, so a wrong flag is reported
        // apart from a disagreement in decode_sync_answer.
        EXPECT_EQ(reference != nullptr, c.valid) << "the generic decoder disagrees with the case";
        ASSERT_EQ(ok, c.valid);
        // Refused input leaves nothing to compare; the answer's contents after a false return are
        // not checked.
        if (!ok) continue;
        const SyncAnswer expected = sync_answer_from_reader(*reference);
        EXPECT_EQ(answer.sync_time, expected.sync_time);
        EXPECT_EQ(answer.has_msg, expected.has_msg);
        ASSERT_EQ(answer.list.size(), expected.list.size());
        for (size_t i = 0; i < answer.list.size(); ++i) EXPECT_EQ(answer.list[i], expected.list[i]) << i;
    }
}

// Checks concrete values rather than agreement. has_msg 0xFFFFFFFF00000002 keeps its low 32 bits
// and gives 2, and the second element's type 0x100000003 likewise reads as 3.
TEST_F(SyncAnswerTest, ReadsTheValuesItWasGiven) {
    const std::string bytes =
        element(kFull) + num(2, 1700000000999) + num(3, 0xFFFFFFFF00000002ULL) + element(num(2, 0x1'0000'0003ULL));
    SyncAnswer a;
    ASSERT_TRUE(decode_sync_answer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &a));
    EXPECT_EQ(a.sync_time, 1700000000999);
    EXPECT_EQ(a.has_msg, 2);
    ASSERT_EQ(a.list.size(), 2u);
    const DownStreamFields& f = a.list[0];
    EXPECT_EQ(f.from_user_id, "bob");
    EXPECT_EQ(f.type, 3);
    EXPECT_TRUE(f.has_group_id);
    EXPECT_EQ(f.group_id, "g1");
    EXPECT_EQ(f.classname, "ZC:TxtMsg");
    EXPECT_EQ(f.content, "{\"a\":1}");
    EXPECT_EQ(f.data_time, 1700000000123);
    EXPECT_EQ(f.status, 1 | 16 | 32 | 64);
    EXPECT_EQ(f.msg_id, "UID-1");
    EXPECT_EQ(f.direction, 1);
    EXPECT_EQ(f.source, "web");
    EXPECT_TRUE(f.has_i14);
    EXPECT_EQ(f.i14, 42);
    EXPECT_EQ(a.list[1].type, 3);
    // The second element sets only type, so each optional has-flag must stay false.
    EXPECT_FALSE(a.list[1].has_group_id || a.list[1].has_msg_id || a.list[1].has_source || a.list[1].has_i14);
}

// The records the intake stores, made from either reading.
TEST_F(SyncAnswerTest, RecordsMatchTheGenericPath) {
    // The context names the local user "me" and recognises only ZC:TxtMsg, for which it sets flags
    // to 3; every other class name returns false.
    DownStreamContext context{"me", [](const std::string& name, int32_t* flags) {
                                  if (name != "ZC:TxtMsg") return false;
                                  *flags = 3;
                                  return true;
                              }};
    // Four elements: kFull from bob in group g1; one from "me" with an unrecognised class and
    // status 2; one with type 3 and no group; and one from y with direction 1 and i14 set.
    const std::string bytes = element(kFull) + element(text(1, "me") + num(2, 1) + text(4, "ZC:Other") + num(7, 2)) +
                              element(num(2, 3) + text(1, "x") + text(4, "ZC:TxtMsg")) +
                              element(text(1, "y") + num(2, 1) + text(4, "ZC:TxtMsg") + num(10, 1) + num(14, 9));
    std::unique_ptr<PbReader> reference = generic(bytes);
    ASSERT_NE(reference, nullptr);
    SyncAnswer answer;
    ASSERT_TRUE(decode_sync_answer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &answer));
    ASSERT_EQ(answer.list.size(), 4u);
    for (size_t i = 0; i < answer.list.size(); ++i) {
        SCOPED_TRACE(i);
        MessageRecord want;
        MessageRecord got;
        bool want_inbox = false;
        bool got_inbox = false;
        // The expected record is built from the generic reader's i-th list element. The acceptance
        // flag and the inbox flag must match as well as each record field.
        const bool want_ok =
            batch_record_from_down_stream(*reference->nested("list", static_cast<int>(i)), context, &want, &want_inbox);
        // answer.list[i] is moved in, so the element is not read again after this call.
        const bool got_ok = batch_record_from_fields(std::move(answer.list[i]), context, &got, &got_inbox);
        EXPECT_EQ(got_ok, want_ok);
        EXPECT_EQ(got_inbox, want_inbox);
        EXPECT_EQ(got.target_id, want.target_id);
        EXPECT_EQ(got.sender_id, want.sender_id);
        EXPECT_EQ(got.object_name, want.object_name);
        EXPECT_EQ(got.content, want.content);
        EXPECT_EQ(got.message_uid, want.message_uid);
        EXPECT_EQ(got.source, want.source);
        EXPECT_EQ(got.category, want.category);
        EXPECT_EQ(got.direction, want.direction);
        EXPECT_EQ(got.read_status, want.read_status);
        EXPECT_EQ(got.send_status, want.send_status);
        EXPECT_EQ(got.send_time, want.send_time);
        EXPECT_EQ(got.counts_unread, want.counts_unread);
        EXPECT_EQ(got.mentioned, want.mentioned);
        EXPECT_EQ(got.persisted, want.persisted);
        EXPECT_EQ(got.msg_cuid, want.msg_cuid);
    }
}

}  // namespace
}  // namespace ZeltCloud
