// Category of a public account by the `type` text the server gives it:
// "mc" accounts are category 7, every other type category 8.
#pragma once

#include <cstdint>
#include <string>

#include "imlib/base/types.h"

namespace ZeltCloud {

inline int32_t account_category(const std::string& type) {
    return type == "mc" ? kCategoryAccountMc : kCategoryAccountMp;
}

}  // namespace ZeltCloud
