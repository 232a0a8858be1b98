// The data queue and the waiter that forwards acknowledgements to a command.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "imlib/base/log.h"
#include "imlib/net/data_queue.h"
#include "imlib/net/send_waiting.h"

namespace ZeltCloud {
namespace {

struct RecordingCommand : ICallback {
    std::vector<std::string> calls;
    void setData(const uint8_t* data, size_t length) override {
        calls.push_back("data:" + std::string(reinterpret_cast<const char*>(data), length));
    }
    void result(int32_t code, const std::string& text, int32_t, int32_t, const std::string&) override {
        calls.push_back("result:" + std::to_string(code) + ":" + text);
    }
    void setExtra(const std::string& text, int64_t value) override {
        calls.push_back("extra:" + text + ":" + std::to_string(value));
    }
};

struct Lines : LogInfoListener {
    std::vector<std::string> lines;
    void onLog(std::string line, int32_t) override { lines.push_back(std::move(line)); }
};

TEST(ChannelDataQueue, KeepsOrderOwnershipAndLogsSizes) {
    Lines log;
    set_log_config(2, &log);
    DataQueue q;
    RecordingCommand command;
    for (int i = 1; i <= 3; ++i) {
        QueueEvent e;
        e.code = 30000 + i;
        if (i == 2) {
            e.packet = std::make_unique<LinkPacket>(0xD0);
            e.waiter = std::make_unique<CZwtpSendWaitting>(&command, "ppMsg");
        }
        q.add(std::move(e));
    }
    EXPECT_EQ(q.size(), 3u);
    QueueEvent out;
    ASSERT_TRUE(q.take(out));
    EXPECT_EQ(out.code, 30001);
    EXPECT_EQ(out.report_error, -1);
    ASSERT_TRUE(q.take(out));
    EXPECT_EQ(out.code, 30002);
    ASSERT_NE(out.packet, nullptr);
    EXPECT_EQ(out.packet->type, 13);
    ASSERT_NE(out.waiter, nullptr);
    out.waiter->result(0, "1700000000123", 0, 0, "");
    EXPECT_EQ(command.calls, std::vector<std::string>{"result:0:1700000000123"});
    ASSERT_TRUE(q.take(out));
    EXPECT_FALSE(q.take(out));
    set_log_config(0, nullptr);
    const std::vector<std::string> expected = {
        "P-reason-C;;;add_data_queue;;;size:1",        "P-reason-C;;;add_data_queue;;;size:2",
        "P-reason-C;;;add_data_queue;;;size:3",        "P-reason-C;;;leave_data_queue;;;left size:2",
        "P-reason-C;;;leave_data_queue;;;left size:1", "P-reason-C;;;leave_data_queue;;;left size:0"};
    EXPECT_EQ(log.lines, expected);
}

TEST(ChannelDataQueue, WaitTakeWakesForAnotherThread) {
    DataQueue q;
    QueueEvent out;
    EXPECT_FALSE(q.wait_take(out, 10));
    std::thread producer([&] {
        QueueEvent e;
        e.code = 30013;
        q.add(std::move(e));
    });
    EXPECT_TRUE(q.wait_take(out, 5000));
    producer.join();
    EXPECT_EQ(out.code, 30013);
}

TEST(ChannelSendWaiting, ForwardsToItsCommandOrNothing) {
    RecordingCommand command;
    CZwtpSendWaitting w(&command, "qryMsg");
    const uint8_t body[] = {'a', 'b'};
    w.setData(body, 2);
    w.setExtra("UID-1", 0);
    w.result(30003, "response timeout", 0, 0, "");
    EXPECT_EQ(command.calls, (std::vector<std::string>{"data:ab", "extra:UID-1:0", "result:30003:response timeout"}));
    CZwtpSendWaitting orphan(nullptr, "qryMsg");
    orphan.setData(body, 2);
    orphan.result(0, "", 0, 0, "");  // no command: nothing happens, no crash
    EXPECT_EQ(orphan.command(), nullptr);
}

}  // namespace
}  // namespace ZeltCloud
