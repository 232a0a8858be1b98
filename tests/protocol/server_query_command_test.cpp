// The table-driven server operations: how a failure before sending and a
// failure the channel or the server reports reach each kind of listener.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imlib/protocol/server_query_command.h"
#include "imlib/protocol/server_query_rows.h"
#include "tests/protocol/command_fakes.h"

namespace ZeltCloud {
namespace {

// Every listener kind, each outcome kept as one text.
struct AnyListener : PublishAckListener, BizAckListener, TokenListener, BlacklistInfoListener, PushSettingListener {
    // Outcomes are stored in arrival order as a prefix plus arguments, so one vector comparison
    // checks both the values and that exactly one callback fired.
    std::vector<std::string> heard;
    // The result overloads are told apart by signature: (int32, string, int64) is a publish ack,
    // (int32, int32) a biz ack, and (int32, string) a token.
    void result(int32_t s, const std::string& t, int64_t v) override {
        heard.push_back("publish:" + std::to_string(s) + "," + t + "," + std::to_string(v));
    }
    void result(int32_t s, int32_t v) override { heard.push_back("biz:" + std::to_string(s) + "," + std::to_string(v)); }
    void result(int32_t s, const std::string& t) override { heard.push_back("token:" + std::to_string(s) + "," + t); }
    void list(const std::string& ids) override { heard.push_back("list:" + ids); }
    void setting(const std::string& t, int32_t v) override { heard.push_back("setting:" + t + "," + std::to_string(v)); }
    void error(int32_t s) override { heard.push_back("error:" + std::to_string(s)); }
};

// One table row: the operation, a function that wraps an AnyListener as the listener kind that
// operation takes, and the text that kind should record.
struct Case {
    ServerQuery op;
    // The static_cast inside each lambda chooses which base the QueryListener is built from, since
    // AnyListener converts to every one of them.
    QueryListener (*listener)(AnyListener*);
    const char* expected;  // with %d for the code
};

// Replaces the first %d in the pattern with the code; for example, "biz:%d,101" with 30001 gives
// "biz:30001,101". The pattern must contain %d, because replace throws when find returns npos.
std::string with_code(const char* pattern, int code) {
    std::string out = pattern;
    out.replace(out.find("%d"), 2, std::to_string(code));
    return out;
}

// On failure, publish and token listeners get their result with empty text and a zero value. Biz
// listeners get a per-operation value, 101 or 0. List and push-setting listeners get error.
const Case kCases[] = {
    {ServerQuery::kAddBlacklist, [](AnyListener* l) { return QueryListener(static_cast<PublishAckListener*>(l)); },
     "publish:%d,,0"},
    {ServerQuery::kBlacklistStatus, [](AnyListener* l) { return QueryListener(static_cast<BizAckListener*>(l)); },
     "biz:%d,101"},
    {ServerQuery::kMessageBlockerStatus, [](AnyListener* l) { return QueryListener(static_cast<BizAckListener*>(l)); },
     "biz:%d,0"},
    {ServerQuery::kUploadToken, [](AnyListener* l) { return QueryListener(static_cast<TokenListener*>(l)); },
     "token:%d,"},
    {ServerQuery::kBlacklist, [](AnyListener* l) { return QueryListener(static_cast<BlacklistInfoListener*>(l)); },
     "error:%d"},
    {ServerQuery::kQueryPushSetting, [](AnyListener* l) { return QueryListener(static_cast<PushSettingListener*>(l)); },
     "error:%d"},
};

// For every row, checks that a failure before sending and a refusal inside send each reach the
// listener exactly once, and that no command outlives the test.
TEST(ServerQueryCommandTest, FailuresReachEachListenerKindOnce) {
    for (const Case& c : kCases) {
        // Without a protobuf environment nothing is sent: 33001.
        AnyListener before;
        FakeHost no_env;
        // A null environment makes start return false before the channel is touched; the empty
        // sent list below confirms this.
        no_env.env = nullptr;
        EXPECT_FALSE(CCommand::start(
            std::make_unique<ServerQueryCommand>(query_row(c.op), "", std::vector<PbField>{{"page", int64_t{0}}},
                                                  c.listener(&before)),
            &no_env));
        EXPECT_EQ(before.heard, std::vector<std::string>{with_code(c.expected, 33001)}) << query_row(c.op).topic;
        EXPECT_TRUE(no_env.channel_.sent.empty());

        // A refusal by the channel arrives inside send: 30001.
        AnyListener refused;
        FakeHost host;
        host.channel_.mode = FakeChannel::Mode::kRefuse;
        std::vector<PbField> fields;
        // These request types get the fields kSchema marks as required for them (startTime,
        // nothing, page), so the request is built and actually reaches the channel, as the size
        // check below requires.
        if (std::string(query_row(c.op).request_type) == "AddUnpushPeriodI") fields.push_back({"startTime", std::string("u")});
        if (std::string(query_row(c.op).request_type) == "DownUserExtendO") fields.push_back({"nothing", int64_t{1}});
        if (std::string(query_row(c.op).request_type) == "ChannelInfosI") fields.push_back({"page", int64_t{0}});
        CCommand::start(std::make_unique<ServerQueryCommand>(query_row(c.op), "", fields, c.listener(&refused)),
                        &host);
        EXPECT_EQ(refused.heard, std::vector<std::string>{with_code(c.expected, 30001)}) << query_row(c.op).topic;
        // Even the refused command passed through the channel once, under the row's topic.
        ASSERT_EQ(host.channel_.sent.size(), 1u);
        EXPECT_EQ(host.channel_.sent[0].topic, query_row(c.op).topic);
    }
    // A zero count of live commands means each started command was released after it reported.
    EXPECT_EQ(CCommand::live_commands(), 0);
}

// Plays the server's part: takes the sent command out of the fake channel, gives it an undecodable
// body and a zero status, and expects the blacklist listener to get error 30017.
TEST(ServerQueryCommandTest, AnswerThatDoesNotDecodeIsReportedAs30017) {
    AnyListener l;
    FakeHost host;
    CCommand::start(std::make_unique<ServerQueryCommand>(query_row(ServerQuery::kBlacklist), "",
                                                          std::vector<PbField>{{"page", int64_t{0}}},
                                                          static_cast<BlacklistInfoListener*>(&l)),
                    &host);
    ASSERT_EQ(host.channel_.sent.size(), 1u);
    // Moving the command out of the fake channel gives the test ownership; the reset below
    // destroys it, after which live_commands must be zero.
    auto waiting = std::move(host.channel_.sent[0].command);
    // Every byte has its continuation bit set, so the body ends inside a varint and cannot decode.
    const uint8_t junk[] = {0xff, 0xff, 0xff};
    waiting->setData(junk, sizeof junk);
    waiting->result(0, "1700000000", 0, 0, "");
    waiting.reset();
    EXPECT_EQ(l.heard, std::vector<std::string>{"error:30017"});
    EXPECT_EQ(CCommand::live_commands(), 0);
}

}  // namespace
}  // namespace ZeltCloud
