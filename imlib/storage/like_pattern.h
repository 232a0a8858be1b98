// Builds the LIKE clause text for a search keyword: the keyword between
// "LIKE '%" and "%'" with quotes doubled and wildcards escaped by "/".
#pragma once

#include <string>

namespace ZeltCloud {

// "LIKE '%<keyword>%'" plus " ESCAPE '/'" when the keyword holds "%" or "_".
// "_" and "%" become "/_" and "/%"; with the escape clause a "/" of the
// keyword is doubled so that it still matches itself; "'" becomes "''".
std::string like_clause(const std::string& keyword);

}  // namespace ZeltCloud
