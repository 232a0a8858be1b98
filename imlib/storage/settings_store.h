// SettingsStore: the user settings, the key-value table, the chatroom status
// tables and the sync marks over the shared connection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imlib/storage/store_base.h"
#include "imlib/storage/storage_records.h"

namespace ZeltCloud {

class SettingsStore : public StoreBase {
public:
    explicit SettingsStore(StoreConnection& connection) : StoreBase(connection) {}

    // Status 0-2 stores the setting, 3 deletes it; others answer false.
    bool apply_setting(const std::string& target, int32_t category, const std::string& key,
                       const std::string& value, int64_t version, int32_t status);
    // True when the read worked; *version is 0 and *exists false without a row.
    bool settings_version(int64_t* version, bool* exists = nullptr);
    // Stores only a version later than the stored one.
    bool set_settings_version(int64_t version);
    bool kv_put(const std::string& key, const std::string& value);
    bool kv_get(const std::string& key, std::string* value);
    std::vector<std::string> kv_search(const std::string& text);
    int64_t status_version(const std::string& chatroom_id);
    void set_status_version(const std::string& chatroom_id, int64_t version);
    void delete_status_version(const std::string& chatroom_id);
    void replace_statuses(const std::vector<ChatroomStatusEntry>& entries);
    void apply_status_changes(const std::vector<ChatroomStatusEntry>& entries);
    void delete_statuses(const std::string& chatroom_id);

    // The user's sync marks; both 0 when no row is stored. False when the
    // read failed.
    bool sync_marks(const std::string& user_id, SyncMarks* out);
    // Raises the user's received (or sent) mark to `time`; a mark never moves
    // backwards. Read and write run under one lock, so two raises never
    // interleave. A table that cannot be read is emptied first, so the next
    // sync starts from the beginning rather than from a wrong mark.
    void raise_sync_mark(const std::string& user_id, int64_t time, bool received);

private:
    bool settings_version_l(int64_t* version, bool* exists) REQUIRES(conn_.mutex());
    bool sync_marks_l(const std::string& user_id, SyncMarks* out) REQUIRES(conn_.mutex());
};

}  // namespace ZeltCloud
