// The command base: answer handling (status, server date, delta time), the
// response body, the codec helpers and self-destruction.
#include <gtest/gtest.h>

#include "clock/clock.h"
#include "imlib/protocol/command.h"
#include "tests/protocol/command_fakes.h"

namespace ZeltCloud {
namespace {

// What a probe command saw before it destroyed itself.
struct ProbeRecord {
    bool succeeded = false;
    bool finished = false;
    int32_t status = -1;
    int64_t server_time = -1;
    std::string data;
    int32_t decode_code = -1;
    int64_t decoded_time = -1;
};

class ProbeCommand final : public CCommand {
public:
    ProbeCommand(ProbeRecord* record, const char* request_type = "NotifyMsg")
        : record_(record), request_type_(request_type) {}

    bool send() override {
        std::string body;
        const int32_t code = encode_request(request_type_, [](PbWriter& w) { w.set_int("type", 2); }, &body);
        if (code != 0) {
            record_->status = code;
            return false;
        }
        return send_encoded(code, body, "probe", "target", "probe");
    }

private:
    void on_success() override {
        record_->succeeded = true;
        if (data()) record_->data.assign(reinterpret_cast<const char*>(data()), data_length() + 1);
        std::unique_ptr<PbReader> reader;
        record_->decode_code = decode_response("NotifyMsg", &reader);
        if (reader) record_->decoded_time = reader->get_int("time");
    }
    void finish() override {
        record_->finished = true;
        record_->status = status();
        record_->server_time = server_time();
    }

    ProbeRecord* record_;
    const char* request_type_;
};

class CommandTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(CCommand::live_commands(), 0); }

    // Sends a probe and takes back the command the channel now holds, the
    // way the channel's waiter holds it until the answer.
    std::unique_ptr<ICallback> send_probe(ProbeRecord* record) {
        EXPECT_TRUE(CCommand::start(std::make_unique<ProbeCommand>(record), &host));
        return std::move(host.channel_.sent.back().command);
    }

    ManualClock clock_{1700000005000LL};
    ScopedClock scoped_{&clock_};
    FakeHost host;
};

// Whoever waits for the answer holds the command: the channel from start()
// on; a command that fails before reaching the channel or that the channel
// refuses is freed at once.
TEST_F(CommandTest, HeldByTheChannelUntilAnswered) {
    ProbeRecord held;
    ASSERT_TRUE(CCommand::start(std::make_unique<ProbeCommand>(&held), &host));
    EXPECT_EQ(CCommand::live_commands(), 1);
    std::unique_ptr<ICallback> waiting = std::move(host.channel_.sent.back().command);
    waiting->result(0, "1700000000", 0, 0, "");
    EXPECT_TRUE(held.finished);
    waiting.reset();
    EXPECT_EQ(CCommand::live_commands(), 0);

    ProbeRecord refused;
    host.channel_.mode = FakeChannel::Mode::kRefuse;
    EXPECT_TRUE(CCommand::start(std::make_unique<ProbeCommand>(&refused), &host));
    EXPECT_EQ(refused.status, 30001);
    EXPECT_EQ(CCommand::live_commands(), 0);

    ProbeRecord unencodable;
    EXPECT_FALSE(CCommand::start(std::make_unique<ProbeCommand>(&unencodable, "NoSuchType"), &host));
    EXPECT_EQ(unencodable.status, kResultCodecFailed);
    EXPECT_EQ(CCommand::live_commands(), 0);
    EXPECT_FALSE(CCommand::start(nullptr, &host));
}

TEST_F(CommandTest, ServerDateAndDeltaTime) {
    struct Case {
        int32_t status;
        const char* text;
        bool success;
        int64_t server_time;
    };
    const Case cases[] = {
        {0, "1700000000123", true, 1700000000123LL},   // PUBACK: seconds + 3 digits of ms
        {21502, "1700000000123", true, 1700000000123LL},
        {0, "1700000000", true, 1700000000000LL},      // QUERYACK: seconds
        {0, "1", true, 1000},
        {0, "", true, 0},                              // qos-0 answer: no date
        {0, "0000", true, 0},                          // PUBACK without time
        {0, "abc", true, 0},
        {0, "99999999999999999999999", true, 0},       // out of range
        {30003, "response timeout", false, 0},
        {30001, "1700000000", false, 0},               // a failure never sets the time
        {1, "1700000000123", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " \"" + c.text + "\"");
        host.delta_set = false;
        ProbeRecord record;
        send_probe(&record)->result(c.status, c.text, 0, 0, "");
        EXPECT_TRUE(record.finished);
        EXPECT_EQ(record.succeeded, c.success);
        EXPECT_EQ(record.status, c.status);
        EXPECT_EQ(record.server_time, c.server_time);
        EXPECT_EQ(host.delta_set, c.server_time != 0);
        if (c.server_time != 0) {
            EXPECT_EQ(host.delta, 1700000005000LL - c.server_time);
        }
    }
}

TEST_F(CommandTest, ResponseBodyIsCopiedAndDecoded) {
    ProbeRecord record;
    auto cmd = send_probe(&record);
    const uint8_t body[] = {0x08, 0x01, 0x10, 0x2A};  // NotifyMsg type=1 time=42
    cmd->setData(nullptr, 4);                          // ignored
    cmd->setData(body, 0);                             // ignored
    cmd->setData(body, sizeof body);
    cmd->result(0, "1700000000", 0, 0, "");
    EXPECT_EQ(record.data, std::string("\x08\x01\x10\x2A\0", 5));  // copy plus terminating 0
    EXPECT_EQ(record.decode_code, 0);
    EXPECT_EQ(record.decoded_time, 42);
}

TEST_F(CommandTest, CodecFailuresGiveTheirCodes) {
    {  // undecodable response
        ProbeRecord record;
        auto cmd = send_probe(&record);
        const uint8_t broken[] = {0x1A, 0x09, 'x'};
        cmd->setData(broken, sizeof broken);
        cmd->result(0, "", 0, 0, "");
        EXPECT_EQ(record.decode_code, kResultCodecFailed);
    }
    {  // unknown request type
        ProbeRecord record;
        EXPECT_FALSE(CCommand::start(std::make_unique<ProbeCommand>(&record, "NotifyMessage"), &host));
        EXPECT_EQ(record.status, kResultCodecFailed);
    }
    {  // schema never registered: every request fails to encode
        FakeHost bare;
        bare.env = std::make_shared<PbEnvironment>();
        ProbeRecord record;
        EXPECT_FALSE(CCommand::start(std::make_unique<ProbeCommand>(&record), &bare));
        EXPECT_EQ(record.status, kResultCodecFailed);
    }
    {  // no environment at all, or never attached
        FakeHost bare;
        bare.env.reset();
        for (ICommandHost* h : {static_cast<ICommandHost*>(&bare), static_cast<ICommandHost*>(nullptr)}) {
            ProbeRecord record;
            EXPECT_FALSE(CCommand::start(std::make_unique<ProbeCommand>(&record), h));
            EXPECT_EQ(record.status, kResultClientUninitialized);
        }
    }
}

}  // namespace
}  // namespace ZeltCloud
