// Script-side listeners for tests of the message module: they keep every
// event with the thread it arrived on and let a test wait for a count.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "imlib/app/app_listeners.h"
#include "imlib/app/message.h"
#include "tests/support/eventually.h"
#include "tests/support/waitable_recorder.h"

namespace ZeltIM {
namespace test {

using ZeltTest::eventually;

struct MessageEvent {
    enum Kind { reserved, sent, send_error, received, user_status, log_line };
    Kind kind = reserved;
    Message message;
    int32_t value = 0;  // code, messages left, or log flag
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    std::string text1 = {};
    std::string text2 = {};
    std::thread::id thread = {};
};

class ListenerRecorder : public MessageListener, public UserStatusListener, public LogInfoListener {
public:
    void onReserved(const Message& m, int32_t v) override { add({MessageEvent::reserved, m, v}); }
    void onSendSuccess(const Message& m, int32_t code) override { add({MessageEvent::sent, m, code}); }
    void onSendError(const Message& m, int32_t code) override { add({MessageEvent::send_error, m, code}); }
    void onMessageReceived(const Message& m, int32_t left, uint8_t f1, uint8_t f2) override {
        add({MessageEvent::received, m, left, f1, f2});
    }
    void onUserStatus(const std::string& user, const std::string& status) override {
        add({MessageEvent::user_status, Message(), 0, 0, 0, user, status});
    }
    void onLogLine(std::string line, int32_t flag) override {
        add({MessageEvent::log_line, Message(), flag, 0, 0, line});
    }

    // The events of a kind once there are at least n of them (fewer after 20 s).
    std::vector<MessageEvent> wait(MessageEvent::Kind kind, size_t n) {
        recorder_.wait([&] { return of_l(kind).size() >= n; });
        return of(kind);
    }
    std::vector<MessageEvent> of(MessageEvent::Kind kind) {
        return recorder_.read([&] { return of_l(kind); });
    }

private:
    void add(MessageEvent e) {
        e.thread = std::this_thread::get_id();
        recorder_.record([&] { events_.push_back(std::move(e)); });
    }
    std::vector<MessageEvent> of_l(MessageEvent::Kind kind) const {
        std::vector<MessageEvent> out;
        for (const auto& e : events_)
            if (e.kind == kind) out.push_back(e);
        return out;
    }

    ZeltTest::WaitableRecorder recorder_;
    std::vector<MessageEvent> events_;
};

}  // namespace test
}  // namespace ZeltIM
