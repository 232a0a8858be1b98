#include "imlib/core/db_send_store.h"

#include <utility>

#include "imlib/base/types.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// The innermost Batch open on this thread (batches of other stores are
// skipped when looking for this store's).
thread_local DbSendStore::Batch* t_batch = nullptr;

}  // namespace

DbSendStore::Batch::Batch(DbSendStore& store)
    : store_(store), outer_(t_batch), in_transaction_(store.db_.is_open()) {
    t_batch = this;
    if (in_transaction_) store_.db_.begin();
}

DbSendStore::Batch::~Batch() {
    t_batch = outer_;
    // As for a single unit, the outcome is reported whether or not the
    // commit kept it: the row of a result that was not kept stays sending and
    // becomes failed at the next open.
    if (in_transaction_) store_.db_.commit();
    for (std::function<void()>& report : reports_) report();
}

void DbSendStore::record_send_result(int32_t local_id, int64_t send_time, const std::string& message_uid,
                                      const std::string&, int32_t, const std::string& object_name) {
    db_.messages().send_result(local_id, send_time, message_uid, object_name);
}

int64_t DbSendStore::mark_send_failed(int32_t local_id) {
    db_.messages().set_send_status(local_id, kSendFailed);
    return db_.messages().send_time_of(local_id);
}

int64_t DbSendStore::send_time_of(int32_t local_id) { return db_.messages().send_time_of(local_id); }

void DbSendStore::begin_unit() { db_.begin(); }

void DbSendStore::end_unit() { db_.commit(); }

void DbSendStore::after_unit(std::function<void()> report) {
    for (Batch* b = t_batch; b; b = b->outer_) {
        if (&b->store_ == this) {
            b->reports_.push_back(std::move(report));
            return;
        }
    }
    report();
}

}  // namespace ZeltCloud
