// AccountRecord: a public account as the layers hand it on, whether found by
// an account search or read from the user's stored subscriptions.
#pragma once

#include <cstdint>
#include <string>

namespace ZeltCloud {

// type is the account's category (7 or 8) for a stored subscription.
struct AccountRecord {
    std::string account_id;
    int32_t type = 0;
    std::string name;
    std::string portrait_url;
    std::string extra;  // the account's settings text
};

}  // namespace ZeltCloud
