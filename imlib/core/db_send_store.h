// DbSendStore: the storage steps of a sent chat message, carried out on the
// per-user database (ImDatabase).
#pragma once

#include <functional>
#include <vector>

#include "imlib/protocol/command_host.h"

namespace ZeltCloud {

class ImDatabase;

class DbSendStore final : public IMessageSendStore {
public:
    explicit DbSendStore(ImDatabase& db) : db_(db) {}

    // Acknowledgements handled together on one thread: while a Batch lives,
    // the units begun on its thread join one transaction and their reports
    // wait; the end of the Batch commits once, then runs the reports in
    // order. Units on other threads are not affected (they wait for the
    // transaction like any other writer).
    class Batch {
    public:
        explicit Batch(DbSendStore& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        DbSendStore& store_;
        Batch* outer_;
        bool in_transaction_;
        std::vector<std::function<void()>> reports_;
        friend class DbSendStore;
    };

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
    // Held by this thread's Batch while one is open, else run at once.
    void after_unit(std::function<void()> report) override;

private:
    ImDatabase& db_;
};

}  // namespace ZeltCloud
