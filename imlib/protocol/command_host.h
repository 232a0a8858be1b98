// The small interfaces a server command works against: the channel it sends
// on, the client services it needs and, for chat messages, the storage steps.
// The client core implements them over the link channel, its own state and
// ImDatabase; tests plug in fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imlib/base/listeners.h"

namespace ZeltCloud {

class PbEnvironment;
class IServerOpsHost;
class ISyncHost;

// The link channel as commands see it. Each call hands the command over to
// the channel, which holds it until it is answered and then frees it: exactly
// one result() either inside the call (refusal: 30001; qos-0 PUBLISH: 0, or
// 30014 when the frame was not sent) or later through the acknowledgement
// path (PUBACK / QUERYACK, or 30003 on expiry or loss of the channel).
class ICommandChannel {
public:
    virtual ~ICommandChannel() = default;
    virtual void send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                              const uint8_t* payload, size_t length, std::unique_ptr<ICallback> command) = 0;
    // Always qos 1.
    virtual void send_query(const std::string& topic, const std::string& target_id, const uint8_t* payload,
                            size_t length, std::unique_ptr<ICallback> command) = 0;
};

// Storage steps of a sent chat message (the message store of ImDatabase).
class IMessageSendStore {
public:
    virtual ~IMessageSendStore() = default;
    // Records the outcome of a stored message: sent (30) with its uid and send
    // time, or failed (20) for a send time of 0.
    virtual void record_send_result(int32_t local_id, int64_t send_time, const std::string& message_uid,
                                    const std::string& target_id, int32_t category,
                                    const std::string& object_name) = 0;
    // Marks a stored message failed; answers its stored send time.
    virtual int64_t mark_send_failed(int32_t local_id) = 0;
    // Stored send time of a message; 0 when unknown.
    virtual int64_t send_time_of(int32_t local_id) = 0;
    // Brackets the storage steps of one acknowledgement (its sync mark and
    // the send result) so that they are kept together, with one write.
    virtual void begin_unit() {}
    virtual void end_unit() {}
    // Runs `report` (the caller's outcome call) once the unit just ended is
    // durable: at once, or later on this thread when the unit joined a larger
    // transaction that is still open.
    virtual void after_unit(std::function<void()> report) { report(); }
};

// What a command needs of the client it works for.
class ICommandHost {
public:
    virtual ~ICommandHost() = default;
    virtual std::string user_id() const = 0;
    // The client's protobuf environment; null when the client has none. Shared
    // so that a reset of the client cannot free it under a running command.
    virtual std::shared_ptr<PbEnvironment> pb_environment() const = 0;
    // Stores local minus server time in milliseconds (under the client's lock).
    virtual void set_delta_time(int64_t delta_ms) = 0;
    virtual ICommandChannel& channel() = 0;
    // Storage of sent messages; null when no database is open.
    virtual IMessageSendStore* send_store() = 0;
    // The server confirmed a sent message at this time (ms). Once the first
    // sync after connect has finished, the client stores it as the sync mark
    // of sent messages.
    virtual void on_message_confirmed(int64_t server_time_ms) = 0;
    // Decoding, intake and sync state for the pulling commands (inbox sync,
    // chatroom pull, remote and chatroom history); null when the client offers
    // none, which those commands treat like a client without protobuf
    // environment (33001).
    virtual ISyncHost* sync_host() { return nullptr; }
    // Chatroom queue and client flags for the chatroom, account and setting
    // commands; null when the client offers none (they then only store).
    virtual IServerOpsHost* server_ops() { return nullptr; }
};

}  // namespace ZeltCloud
