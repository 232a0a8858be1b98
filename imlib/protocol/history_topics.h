// Server methods of the remote history query and of the remote history
// deletion, by conversation category. Categories without one (chatrooms, 12
// and unknown values) are refused before anything is sent.
#pragma once

#include <cstdint>

namespace ZeltCloud {

// "qryPMsg" and its siblings; null when the category has none.
const char* history_topic(int32_t category);
// "cleanPMsg" and its siblings; null when the category has none.
const char* clean_history_topic(int32_t category);

}  // namespace ZeltCloud
