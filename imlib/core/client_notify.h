// ClientNotify: what the server sends unasked, and turning server messages
// into message records. It runs the method table of server pushes (a message
// pushed whole, inbox and chatroom notifications, status and settings
// pushes, the user's own messages sent from other devices and their
// confirmations), decodes pushed, pulled and synced messages with the
// client's registries (storing those whose type is stored) and hands records
// to the message listener.
//
// Threads: pushes arrive on the dispatch thread; pulled and synced messages
// are decoded on the dispatch thread as well. The only state of its own, the
// upstream messages awaiting their confirmation, is also cleared by a reset
// on the script thread, so it has a lock, held only to park or take one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "imlib/base/thread_annotations.h"
#include "imlib/base/types.h"
#include "imlib/protocol/down_stream_record.h"

namespace ZeltCloud {

class PbReader;
class ZCloudClient;

class ClientNotify {
public:
    explicit ClientNotify(ZCloudClient& client) : client_(client) {}
    ClientNotify(const ClientNotify&) = delete;
    ClientNotify& operator=(const ClientNotify&) = delete;

    // A server push or an upstream confirmation (method selects the action).
    // `millis` completes `time` (seconds) for an upstream confirmation.
    void on_notify(const std::string& method, const std::string& target, const uint8_t* payload, size_t length,
                   uint16_t message_id, int qos, uint32_t time, uint16_t millis = 0) EXCLUDES(mutex_);
    // Logs the message and hands it to the message listener.
    void notify_message(const MessageRecord& record, int32_t left, int32_t flag);
    // A pushed, history or chatroom message: decodes it, stores it when its
    // type is stored (message_id: the row, 0 when not stored, -1 when it was
    // already stored) and moves the sync mark of a message that counts for
    // sync. False when no record could be made.
    bool decode_single(const PbReader& message, bool from_history, MessageRecord* record);
    // An inbox sync message, decoded without storing. *inbox: false for a
    // message the user sent from another device.
    bool decode_batch(DownStreamFields&& message, MessageRecord* record, bool* inbox);

    // Forgets the upstream messages awaiting confirmation (client reset).
    void reset() EXCLUDES(mutex_);

private:
    // The pushes of the method table.
    void receive_message(const uint8_t* payload, size_t length);
    void store_upstream(const std::string& method, const std::string& target, const uint8_t* payload,
                        size_t length, uint16_t message_id, int qos) EXCLUDES(mutex_);
    void confirm_upstream(uint16_t message_id, const std::string& uid, uint32_t time, uint16_t millis)
        EXCLUDES(mutex_);
    void on_chatroom_status_notification(const std::string& chatroom_id, int64_t notify_time);
    // Categories 7 and 8: once the account list is loaded, only messages of
    // stored accounts are kept.
    void apply_account_rule(MessageRecord* record, bool accounts_loaded);
    std::string search_text(const std::string& object_name, const std::string& content);

    ZCloudClient& client_;
    Mutex mutex_;
    // Upstream messages awaiting the server's confirmation, by message id.
    std::map<uint16_t, MessageRecord> parked_ GUARDED_BY(mutex_);
};

}  // namespace ZeltCloud
