// CDbSendStore: the storage steps of a sent chat message, carried out on the
// per-user database (ImDatabase).
#pragma once

#include "imlib/protocol/command_host.h"

namespace ZeltCloud {

class ImDatabase;

class CDbSendStore final : public IMessageSendStore {
public:
    explicit CDbSendStore(ImDatabase& db) : db_(db) {}

    // The conversation of the row is found by the database itself.
    void record_send_result(int32_t local_id, int64_t send_time, const std::string& message_uid,
                            const std::string& target_id, int32_t category,
                            const std::string& object_name) override;
    // Sets the row to failed (20) and answers its send time.
    int64_t mark_send_failed(int32_t local_id) override;
    int64_t send_time_of(int32_t local_id) override;
    // One database transaction.
    void begin_unit() override;
    void end_unit() override;

private:
    ImDatabase& db_;
};

}  // namespace ZeltCloud
