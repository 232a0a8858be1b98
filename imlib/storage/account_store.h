// AccountStore: the followed accounts (ZCT_USER rows of categories 7 and 8)
// over the shared connection, with the conversations and messages that go
// with them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imlib/storage/store_base.h"
#include "imlib/storage/storage_records.h"

namespace ZeltCloud {

class MessageStore;
class ConversationStore;

class AccountStore : public StoreBase {
public:
    AccountStore(StoreConnection& connection, MessageStore& messages, ConversationStore& conversations)
        : StoreBase(connection), messages_(messages), conversations_(conversations) {}

    bool account_exists(const std::string& user_id, int32_t category);
    std::vector<AccountRecord> list_accounts();
    // MD5 (hex) of the sorted account ids joined without separator (empty
    // without accounts) and the newest update time.
    void account_digest(std::string* digest, int64_t* newest_update_time);
    void save_account(const std::string& user_id, int32_t category, const std::string& name,
                      const std::string& portrait, const std::string& settings, int64_t update_time);
    // Removes the account with its conversation and messages.
    void unsubscribe_account(const std::string& user_id, int32_t category);
    void delete_all_accounts();
    void delete_orphaned_account_data();
    void refresh_account_titles();

private:
    friend class ConversationStore;

    bool account_exists_l(const std::string& user_id, int32_t category) REQUIRES(conn_.mutex());
    void refresh_account_titles_l() REQUIRES(conn_.mutex());

    MessageStore& messages_;
    ConversationStore& conversations_;
};

}  // namespace ZeltCloud
