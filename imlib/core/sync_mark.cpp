#include "imlib/core/sync_mark.h"

#include <sqlite3.h>

#include "imlib/storage/im_database.h"
#include "imlib/storage/statement.h"

namespace ZeltCloud {

namespace {
// Database lock held.
bool read_marks_l(ImDatabase& db, const std::string& user_id, SyncMarks* out) {
    *out = SyncMarks();
    Statement read(db, "SELECT sync_time,send_time FROM ZCT_SYNC WHERE user_id=?");
    if (!read.ok()) return false;
    read.bind(user_id);
    const int rc = read.step();
    if (rc == SQLITE_ROW) {
        out->sync_time = read.int64(0);
        out->send_time = read.int64(1);
        return true;
    }
    return rc == SQLITE_DONE;
}
}  // namespace

bool read_sync_marks(ImDatabase& db, const std::string& user_id, SyncMarks* out) {
    ImDatabase::Lock lock(db);
    return read_marks_l(db, user_id, out);
}

void update_sync_mark(ImDatabase& db, const std::string& user_id, int64_t time, bool received) {
    // One lock for read and write: two confirmations never interleave.
    ImDatabase::Lock lock(db);
    SyncMarks marks;
    if (!read_marks_l(db, user_id, &marks)) {
        Statement(db, "DELETE FROM ZCT_SYNC").done();
        marks = SyncMarks();
    }
    if (received ? time <= marks.sync_time : time <= marks.send_time) return;
    (received ? marks.sync_time : marks.send_time) = time;
    Statement write(db, "REPLACE INTO ZCT_SYNC(user_id,sync_time,send_time) VALUES(?,?,?)");
    if (!write.ok()) return;
    write.bind(user_id, marks.sync_time, marks.send_time).done();
}

}  // namespace ZeltCloud
