// The sync high-water marks of a user, kept by the settings store: the send
// time of the newest received message that counts for sync, and of the newest
// confirmed sent one.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/storage/storage_records.h"

namespace ZeltCloud {

class ImDatabase;

// The user's marks; both 0 when no row is stored. False when the read failed.
bool read_sync_marks(ImDatabase& db, const std::string& user_id, SyncMarks* out);

// Raises the user's received (or sent) mark to `time`; a mark is never moved
// backwards. A table that cannot be read is emptied first, so the next sync
// starts from the beginning rather than from a wrong mark.
void update_sync_mark(ImDatabase& db, const std::string& user_id, int64_t time, bool received);

}  // namespace ZeltCloud
