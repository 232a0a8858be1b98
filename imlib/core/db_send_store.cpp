#include "imlib/core/db_send_store.h"

#include "imlib/base/types.h"
#include "imlib/storage/im_database.h"

namespace ZeltCloud {

void CDbSendStore::record_send_result(int32_t local_id, int64_t send_time, const std::string& message_uid,
                                      const std::string&, int32_t, const std::string& object_name) {
    db_.send_result(local_id, send_time, message_uid, object_name);
}

int64_t CDbSendStore::mark_send_failed(int32_t local_id) {
    db_.set_send_status(local_id, kSendFailed);
    return db_.send_time_of(local_id);
}

int64_t CDbSendStore::send_time_of(int32_t local_id) { return db_.send_time_of(local_id); }

void CDbSendStore::begin_unit() { db_.begin(); }

void CDbSendStore::end_unit() { db_.commit(); }

}  // namespace ZeltCloud
