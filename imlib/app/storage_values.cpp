// Key-value, account and clear-data operations of the storage module.
#include "imlib/app/record_conversions.h"
#include "imlib/app/storage_module.h"
#include "imlib/core/client.h"
#include "imlib/core/entry_guard.h"
#include "imlib/storage/im_database.h"

namespace ZeltIM {

using ZeltCloud::EntryGuard;
using ZeltCloud::ImDatabase;
using ZeltCloud::ZCloudClient;

namespace {
ImDatabase& db() { return ImDatabase::instance(); }
}  // namespace

bool StorageModule::setStoreValue(const std::string& key, const std::string& value) {
    if (key.empty()) return false;
    return EntryGuard("set_key_value").database().run(false, [&](ZCloudClient&) { return db().settings().kv_put(key, value); });
}

std::string StorageModule::getStoreValue(const std::string& key) {
    if (key.empty()) return std::string();
    return EntryGuard("get_key_value").database().run(std::string(), [&](ZCloudClient&) {
        std::string value;
        return db().settings().kv_get(key, &value) ? value : std::string();
    });
}

std::vector<std::string> StorageModule::searchValues(const std::string& text) {
    if (text.empty()) return {};
    return EntryGuard("search_key_value").database().run(std::vector<std::string>(), [&](ZCloudClient&) {
        return db().settings().kv_search(text);
    });
}

bool StorageModule::updateReadReceiptRequestInfo(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) return false;
    return setStoreValue(std::string(kReadReceiptRequestKey) + first, second);
}

std::vector<AccountInfo> StorageModule::getAccounts() {
    return EntryGuard("load_account").database().run(std::vector<AccountInfo>(), [&](ZCloudClient&) {
        std::vector<AccountInfo> out;
        for (const auto& record : db().accounts().list_accounts()) out.push_back(accountFromRecord(record));
        return out;
    });
}

bool StorageModule::clearData() {
    return EntryGuard("clear_data").database().run(false, [&](ZCloudClient&) {
        db().clear_data();
        return true;
    });
}

}  // namespace ZeltIM
