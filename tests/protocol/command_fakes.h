// Fakes of the client services, channel and storage a command works against.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imlib/base/listeners.h"
#include "imlib/base/log.h"
#include "imlib/protocol/command_host.h"
#include "imlib/protocol/pb_environment.h"

namespace ZeltCloud {

// One record per packet handed to FakeChannel. Queries are stored with qos 1, and command stays
// empty unless the channel holds it.
struct SentPacket {
    std::string topic;
    std::string target_id;
    int32_t qos = 0;
    bool query = false;
    std::string payload;
    std::unique_ptr<ICallback> command;  // held until the test answers it
};

// Keeps every command it is given, like a channel waiting for the server,
// unless told to answer (and free it) the way the link channel does inside
// the call.
class FakeChannel : public ICommandChannel {
public:
    // kHold keeps every command for the test to answer. kAnswerQos0 answers qos-0 publishes with
    // success at once and holds the rest. kRefuse fails each command at once with code 30001.
    enum class Mode { kHold, kAnswerQos0, kRefuse };
    Mode mode = Mode::kHold;
    std::vector<SentPacket> sent;

    void send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                      const uint8_t* payload, size_t length, std::unique_ptr<ICallback> command) override {
        record(topic, target_id, qos, false, payload, length, std::move(command));
    }
    void send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload,
                    size_t length, std::unique_ptr<ICallback> command) override {
        record(topic, target_id, 1, true, payload, length, std::move(command));
    }

private:
    void record(const std::string& topic, const std::string& target_id, int32_t qos, bool query,
                const uint8_t* payload, size_t length, std::unique_ptr<ICallback> command) {
        // The packet is recorded before any answer, so sent holds it even when the command is
        // answered and freed inside this call. The command slot starts empty.
        sent.push_back({topic, target_id, qos, query, std::string(reinterpret_cast<const char*>(payload), length),
                        nullptr});
        if (mode == Mode::kRefuse) {
            command->result(30001, "channel unavailable", 0, 0, "");
        } else if (mode == Mode::kAnswerQos0 && qos == 0) {
            command->result(0, "", 0, 0, "");
        } else {
            // The held command moves into the entry just recorded and lives as long as sent keeps
            // that entry.
            sent.back().command = std::move(command);
        }
    }
};

struct SendResultCall {
    int32_t local_id;
    int64_t send_time;
    std::string uid;
    std::string target_id;
    int32_t category;
    std::string object_name;
};

class FakeSendStore : public IMessageSendStore {
public:
    std::vector<SendResultCall> results;
    std::vector<int32_t> marked_failed;
    int64_t stored_send_time = 0;    // answer of send_time_of
    int64_t failed_row_time = 0;     // answer of mark_send_failed

    void record_send_result(int32_t local_id, int64_t send_time, const std::string& uid,
                            const std::string& target_id, int32_t category,
                            const std::string& object_name) override {
        results.push_back({local_id, send_time, uid, target_id, category, object_name});
    }
    // Records the id and answers with failed_row_time, which a test sets beforehand.
    int64_t mark_send_failed(int32_t local_id) override {
        marked_failed.push_back(local_id);
        return failed_row_time;
    }
    int64_t send_time_of(int32_t) override { return stored_send_time; }
};

class FakeHost : public ICommandHost {
public:
    // Each host gets its own shared PbEnvironment with register_csmsg already called, so commands
    // can build writers and readers from pb_environment().
    FakeHost() : env(std::make_shared<PbEnvironment>()) { env->register_csmsg(); }

    std::shared_ptr<PbEnvironment> env;
    FakeChannel channel_;
    FakeSendStore store;
    // Set to false to make send_store() return null, for commands run without storage.
    bool has_store = true;
    // delta_set tells whether set_delta_time was called at all, since delta alone cannot tell a
    // call with 0 from no call.
    bool delta_set = false;
    int64_t delta = 0;
    // Times passed to on_message_confirmed, in call order.
    std::vector<int64_t> confirmed;

    std::string user_id() const override { return "me"; }
    std::shared_ptr<PbEnvironment> pb_environment() const override { return env; }
    void set_delta_time(int64_t d) override {
        delta_set = true;
        delta = d;
    }
    ICommandChannel& channel() override { return channel_; }
    IMessageSendStore* send_store() override { return has_store ? &store : nullptr; }
    void on_message_confirmed(int64_t t) override { confirmed.push_back(t); }
};

// A host whose storage is a given store (for example the real database).
class StoreOverrideHost : public FakeHost {
public:
    IMessageSendStore* store_override = nullptr;
    // Returns store_override even when it is null, whatever has_store says.
    IMessageSendStore* send_store() override { return store_override; }
};

struct PublishResult {
    int32_t status;
    std::string text;
    int64_t value;
};

// Keeps each acknowledgement result in arrival order for the test to inspect.
class RecordingPublishListener : public PublishAckListener {
public:
    std::vector<PublishResult> results;
    void result(int32_t status, const std::string& text, int64_t value) override {
        results.push_back({status, text, value});
    }
};

struct CollectingLog : LogInfoListener {
    std::vector<std::string> lines;
    void onLog(std::string line, int32_t) override { lines.push_back(std::move(line)); }
};

}  // namespace ZeltCloud
