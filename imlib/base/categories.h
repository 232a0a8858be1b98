// What each conversation category means on the link: the topic a message of
// the category is sent on, the category a received topic stem stands for, and
// the account categories.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/base/types.h"

namespace ZeltCloud {

// Base topic a message of `category` is sent on ("pgMsg" for a group);
// "ppMsg" for the categories without a topic of their own.
const char* category_send_topic(int32_t category);

// Category of a received method's stem ("pg" of "pgMsg"): the stem of each
// send topic, any stem beginning with "pc" for customer service, and the
// private category for every other stem ("pr" included).
int32_t category_of_stem(const std::string& stem);

// True for the account conversations (7 and 8), the only categories the
// account operations and the account subscription rule apply to.
inline bool is_account_category(int32_t category) {
    return category == kCategoryAccountMc || category == kCategoryAccountMp;
}

}  // namespace ZeltCloud
