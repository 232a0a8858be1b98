// CSyncMessageCommand: one round of the inbox synchronisation ("pullMsg").
// Asks the server for everything after the newer of the persisted and the
// in-memory sync times, decodes the answer in one storage transaction,
// advances the in-memory sync times, lets the client start the next round and
// hands the batch to the client's intake. It has no listener; the channel
// never expires its request.
#pragma once

#include <cstdint>

#include "imlib/protocol/command.h"

namespace ZeltCloud {

class CSyncMessageCommand final : public CCommand {
public:
    static constexpr const char* kTopic = "pullMsg";

    // after_connect: the first request after a connect (sent as isPull).
    // sync_option: the group trim threshold handed on to the intake.
    // user_changed: the signed-in user changed, so the in-memory sync times
    // start again from 0. periodic: requested by the client's timer.
    CSyncMessageCommand(int64_t after_connect, int32_t sync_option, bool user_changed, bool periodic);

    // Sync times the request carried (after send).
    int64_t inbox_time() const { return inbox_time_; }
    int64_t sent_time() const { return sent_time_; }

private:
    bool send() override;
    void on_success() override;
    void finish() override;

    int64_t after_connect_;
    int32_t sync_option_;
    bool periodic_;
    int64_t inbox_time_ = 0;
    int64_t sent_time_ = 0;
    bool more_ = false;
};

}  // namespace ZeltCloud
