// ClientSyncHost: the client's side of the pulling commands (inbox sync,
// chatroom pull, remote and chatroom history): decoding with the client's
// registries and storage, the batch intake, the sync state and storage
// transactions around a batch.
#pragma once

#include "imlib/protocol/sync_host.h"

namespace ZeltCloud {

class ZCloudClient;

class ClientSyncHost final : public ISyncHost {
public:
    explicit ClientSyncHost(ZCloudClient& client) : client_(client) {}

    bool decode_inbox_message(DownStreamFields&& message, MessageRecord* record, bool* inbox) override;
    bool decode_pulled_message(const PbReader& message, bool from_history, MessageRecord* record) override;
    void persisted_sync_times(int64_t* inbox_time, int64_t* sent_time) override;
    void sync_round_done(int64_t sync_time, bool more) override;
    void receive_batch(SyncBatch batch) override;

    // Chatrooms are served by the client's chatroom queue.
    int64_t chatroom_sync_time(const std::string& chatroom_id) override;
    void set_chatroom_sync_time(const std::string& chatroom_id, int64_t time, uint64_t pull) override;
    void chatroom_pull_completed(const std::string& chatroom_id, uint64_t pull) override;
    void chatroom_pull_failed(const std::string& chatroom_id, uint64_t pull) override;
    void deliver_chatroom_message(const MessageRecord& record, int32_t left, bool earlier) override;

    int64_t server_time_at_accept() override;
    bool begin_batch() override;
    void commit_batch() override;
    int64_t receipt_time(const std::string& target_id, int32_t category) override;
    void apply_read_receipt(const std::string& target_id, int32_t category, int64_t time) override;

private:
    ZCloudClient& client_;
};

}  // namespace ZeltCloud
