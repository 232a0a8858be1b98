/*
 * Forwards the read and the raise of a user's sync marks to the settings store of the given
 * database.
 */
#include "imlib/core/sync_mark.h"

#include "imlib/storage/im_database.h"

namespace ZeltCloud {

bool read_sync_marks(ImDatabase& db, const std::string& user_id, SyncMarks* out) {
    return db.settings().sync_marks(user_id, out);
}

void update_sync_mark(ImDatabase& db, const std::string& user_id, int64_t time, bool received) {
    db.settings().raise_sync_mark(user_id, time, received);
}

}  // namespace ZeltCloud
