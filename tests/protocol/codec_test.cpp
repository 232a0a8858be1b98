// The protobuf environment: registration, encoding by field name to the proto2
// wire format, and safe reading of well-formed and malformed bodies.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <thread>
#include <vector>

#include "imlib/base/log.h"
#include "imlib/protocol/pb_environment.h"

namespace ZeltCloud {
namespace {

struct CollectingLog : LogInfoListener {
    std::vector<std::string> lines;
    void onLog(std::string line, int32_t) override { lines.push_back(std::move(line)); }
};

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(env.register_csmsg()); }
    PbEnvironment env;
};

TEST(PbEnvironmentTest, FailedRegistrationLeavesNoSchema) {
    CollectingLog log;
    set_log_config(1, &log);
    PbEnvironment env;
    const std::string garbage = bytes({0x0A, 0x05, 0x01});  // record longer than the data
    std::string error;
    EXPECT_FALSE(env.register_schema(u8(garbage), garbage.size(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(env.has_schema());
    EXPECT_EQ(env.new_writer("UpStreamMessage"), nullptr);
    EXPECT_EQ(env.new_reader("NotifyMsg", nullptr, 0), nullptr);

    // A schema that parses but does not build (field of an unknown type).
    google::protobuf::FileDescriptorSet set;
    auto* file = set.add_file();
    file->set_name("Broken.proto");
    auto* field = file->add_message_type();
    field->set_name("M");
    auto* f = field->add_field();
    f->set_name("x");
    f->set_number(1);
    f->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
    f->set_type_name(".Missing");
    const std::string broken = set.SerializeAsString();
    EXPECT_FALSE(env.register_schema(u8(broken), broken.size(), &error));
    EXPECT_NE(error.find("Missing"), std::string::npos) << error;
    EXPECT_EQ(env.find_type("M"), nullptr);

    set_log_config(0, nullptr);
    ASSERT_TRUE(log.lines.empty());  // register_schema itself does not log
}

TEST(PbEnvironmentTest, RegisterCsMsgLogsItsFailure) {
    CollectingLog log;
    set_log_config(1, &log);
    PbEnvironment env;
    EXPECT_TRUE(env.register_csmsg());
    EXPECT_FALSE(env.register_csmsg());  // second registration refused
    set_log_config(0, nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "P-reason-C;;;register_pb;;;schema already registered");
    EXPECT_NE(env.new_writer("UpStreamMessage"), nullptr);  // the first schema stays usable
}

TEST_F(CodecTest, UnknownTypeNameGivesNoWriter) {
    EXPECT_EQ(env.new_writer("UpstreamMessage"), nullptr);
    EXPECT_EQ(env.new_writer(""), nullptr);
    EXPECT_EQ(env.new_reader("NoSuchType", nullptr, 0), nullptr);
}

TEST_F(CodecTest, EncodesProto2WireFormat) {
    auto w = env.new_writer("NotifyMsg");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->set_int("type", 1));
    EXPECT_TRUE(w->set_int("time", 300));
    EXPECT_TRUE(w->set_string("chrmId", "ab"));
    std::string out;
    ASSERT_TRUE(w->serialize(&out));
    EXPECT_EQ(out, bytes({0x08, 0x01, 0x10, 0xAC, 0x02, 0x1A, 0x02, 'a', 'b'}));

    // int32 fields take the low 32 bits of the 64-bit value, negative values
    // are sign-extended on the wire; repeated strings append in call order; an
    // optional 0 that was set is still sent.
    auto up = env.new_writer("UpStreamMessage");
    ASSERT_NE(up, nullptr);
    up->set_int("sessionId", -1);
    up->set_string("classname", "C");
    up->set_string("content", std::string("a\0b", 3));
    up->set_string("users", "u1");
    up->set_string("users", "u2");
    up->set_int("i9", 0);
    ASSERT_TRUE(up->serialize(&out));
    EXPECT_EQ(out, bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  //
                          0x12, 0x01, 'C', 0x1A, 0x03, 'a', 0x00, 'b',                      //
                          0x32, 0x02, 'u', '1', 0x32, 0x02, 'u', '2', 0x48, 0x00}));
}

// Long strings of the top message are written after its other fields from a
// buffer of their own; whatever the mix of sizes and repeats, the body reads
// back as the last value set on each field.
TEST_F(CodecTest, LongStringFieldsRoundTrip) {
    const std::string big(200000, 'b');
    const std::string other(5000, 'o');
    struct Case {
        const char* what;
        std::vector<std::string> contents;  // set in this order; the last counts
    };
    const Case cases[] = {
        {"one long value", {big}},
        {"long then short", {big, "s"}},
        {"short then long", {"s", big}},
        {"long twice", {other, big}},
        {"at the threshold", {std::string(2048, 't')}},
        {"just below", {std::string(2047, 't')}},
    };
    for (const Case& c : cases) {
        auto w = env.new_writer("UpStreamMessage");
        ASSERT_NE(w, nullptr);
        w->set_string("classname", "ZC:TxtMsg");
        for (const std::string& content : c.contents) EXPECT_TRUE(w->set_string("content", content)) << c.what;
        w->set_string("pushText", other);
        w->set_string("users", big);  // repeated: stays in the message, in order
        w->set_string("users", "u2");
        w->set_int("sessionId", 3);
        std::string body = "left over from an earlier use";
        ASSERT_TRUE(w->serialize(&body)) << c.what;

        auto r = env.new_reader("UpStreamMessage", u8(body), body.size());
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(r->get_string("content"), c.contents.back()) << c.what;
        EXPECT_EQ(r->get_string("pushText"), other) << c.what;
        EXPECT_EQ(r->get_string("classname"), "ZC:TxtMsg") << c.what;
        EXPECT_EQ(r->get_int("sessionId"), 3) << c.what;
        ASSERT_EQ(r->size("users"), 2) << c.what;
        EXPECT_EQ(r->get_string("users", 0), big) << c.what;
        // Every value is on the wire once: no earlier value left behind.
        size_t expected = 0;
        for (const std::string& s : {c.contents.back(), other, big, std::string("u2"), std::string("ZC:TxtMsg")})
            expected += s.size();
        EXPECT_LT(body.size(), expected + 40) << c.what;
    }
}

TEST_F(CodecTest, FailedSetMakesSerializeFail) {
    struct Case {
        const char* what;
        bool (*apply)(PbWriter&);
    };
    const Case cases[] = {
        {"misspelt field", [](PbWriter& w) { return w.set_int("sessionID", 1); }},
        {"string into int field", [](PbWriter& w) { return w.set_string("sessionId", "1"); }},
        {"int into string field", [](PbWriter& w) { return w.set_int("classname", 1); }},
        {"nested on scalar", [](PbWriter& w) { return w.nested("content") != nullptr; }},
    };
    for (const Case& c : cases) {
        auto w = env.new_writer("UpStreamMessage");
        ASSERT_NE(w, nullptr);
        w->set_int("sessionId", 1);
        EXPECT_FALSE(c.apply(*w)) << c.what;
        std::string out;
        EXPECT_FALSE(w->serialize(&out)) << c.what;
    }
    // A failure inside a nested writer spoils the whole request too.
    auto w = env.new_writer("HistoryMessagesO");
    PbWriter* item = w->nested("list");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->set_int("noSuchField", 1));
    std::string out;
    EXPECT_FALSE(w->serialize(&out));
}

TEST_F(CodecTest, NestedAndRepeatedRoundTrip) {
    auto w = env.new_writer("HistoryMessagesO");
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 2; ++i) {
        PbWriter* m = w->nested("list");
        ASSERT_NE(m, nullptr);
        m->set_string("fromUserId", "user" + std::to_string(i));
        m->set_int("type", 3);
        m->set_int("dataTime", 1700000000123LL + i);
        m->set_string("content", std::string("x\0y", 3));
    }
    w->set_int("syncTime", 1700000000999LL);
    w->set_int("hasMsg", 1);
    std::string body;
    ASSERT_TRUE(w->serialize(&body));

    auto r = env.new_reader("HistoryMessagesO", u8(body), body.size());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_int("syncTime"), 1700000000999LL);
    EXPECT_EQ(r->get_int("hasMsg"), 1);
    ASSERT_EQ(r->size("list"), 2);
    for (int i = 0; i < 2; ++i) {
        auto m = r->nested("list", i);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->get_string("fromUserId"), "user" + std::to_string(i));
        EXPECT_EQ(m->get_int("dataTime"), 1700000000123LL + i);
        EXPECT_EQ(m->get_string("content"), std::string("x\0y", 3));
        EXPECT_EQ(m->get_string("groupId"), "");  // absent optional
        EXPECT_EQ(m->get_int("extra"), 0);
        EXPECT_FALSE(m->has("groupId"));
    }
    EXPECT_EQ(r->nested("list", 2), nullptr);
    EXPECT_EQ(r->nested("list", -1), nullptr);
}

TEST_F(CodecTest, ReadsAreSafeForAbsentUnknownAndMistypedFields) {
    const std::string body = bytes({0x08, 0x07, 0x1A, 0x02, 'i', 'd'});  // NotifyMsg type=7 chrmId="id"
    auto r = env.new_reader("NotifyMsg", u8(body), body.size());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_int("type"), 7);
    EXPECT_EQ(r->get_int("type", 1), 0);   // index beyond a single field
    EXPECT_EQ(r->get_int("time"), 0);      // absent
    EXPECT_EQ(r->get_int("chrmId"), 0);    // string read as integer
    EXPECT_EQ(r->get_string("type"), "");  // integer read as string
    EXPECT_EQ(r->get_int("nope"), 0);
    EXPECT_EQ(r->size("nope"), 0);
    EXPECT_EQ(r->nested("type"), nullptr);

    // An absent single message reads as defaults.
    auto follow = env.new_reader("MPFollowO", nullptr, 0);
    ASSERT_NE(follow, nullptr);
    auto info = follow->nested("info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->get_string("mpid"), "");
    EXPECT_EQ(follow->size("info"), 0);
}

TEST_F(CodecTest, MalformedBodiesAreRefused) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"length beyond end", bytes({0x1A, 0x05, 'a'})},
        {"truncated varint", bytes({0x08, 0x80})},
        {"over-long varint", bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"field number 0", bytes({0x00, 0x01})},
        {"unmatched end group", bytes({0x0C})},
        {"truncated fixed64", bytes({0x21, 0x01, 0x02})},
        {"nested length beyond end", bytes({0x0A, 0x02, 0x0A, 0x05})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(env.new_reader("HistoryMessagesO", u8(c.second), c.second.size()), nullptr) << c.first;
    }
    // Unknown fields are skipped; a missing required field reads as default.
    const std::string unknown = bytes({0x78, 0x05, 0x10, 0x01});  // field 15 varint, then time=1
    auto r = env.new_reader("NotifyMsg", u8(unknown), unknown.size());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_int("time"), 1);
    EXPECT_EQ(r->get_int("type"), 0);
    EXPECT_EQ(env.new_reader("NotifyMsg", nullptr, 4), nullptr);
}

TEST(PbEnvironmentTest, ReadersAndWritersOutliveTheirEnvironment) {
    std::unique_ptr<PbReader> reader;
    std::unique_ptr<PbWriter> writer;
    {
        PbEnvironment env;
        ASSERT_TRUE(env.register_csmsg());
        const std::string body = bytes({0x0A, 0x04, 0x0A, 0x02, 'u', '1'});  // GroupI{groupInfo{userId}}
        reader = env.new_reader("GroupI", u8(body), body.size());
        writer = env.new_writer("GroupI");
    }
    ASSERT_NE(reader, nullptr);
    auto member = reader->nested("groupInfo", 0);
    ASSERT_NE(member, nullptr);
    reader.reset();  // the nested reader keeps the decoded tree alive
    EXPECT_EQ(member->get_string("userId"), "u1");
    PbWriter* info = writer->nested("groupInfo");
    ASSERT_NE(info, nullptr);
    info->set_string("userId", "u2");
    std::string out;
    EXPECT_TRUE(writer->serialize(&out));
}

TEST_F(CodecTest, SharedBetweenThreads) {
    // The script thread encodes requests while the dispatch thread decodes
    // answers with the same environment; first use of each type on several
    // threads at once must be safe too.
    const std::pair<const char*, const char*> types[] = {
        {"HistoryMessagesO", "syncTime"}, {"PullMpO", "status"}, {"GetChrmKVO", "i2"}, {"ChrmPullMsg", "count"}};
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const auto& type = types[(t + i) % 4];
                auto w = env.new_writer(type.first);
                std::string body;
                if (!w || !w->set_int(type.second, i) || !w->serialize(&body)) {
                    ++failures[t];
                    continue;
                }
                auto r = env.new_reader(type.first, u8(body), body.size());
                if (!r || r->get_int(type.second) != i) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ZeltCloud
