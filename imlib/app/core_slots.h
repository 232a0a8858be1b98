// Fixed text slots of the client core: a list of ids or names copied into
// consecutive 322-byte slots, each text ending with a zero byte. Texts that
// do not fit whole (longer than 321 bytes) or hold a zero byte are refused
// rather than cut, so no id is ever silently changed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ZeltIM {

constexpr size_t kCoreSlotBytes = 322;

// The slots of `texts` in list order, or nothing when a text does not fit.
std::optional<std::vector<char>> coreSlots(const std::vector<std::string>& texts);

}  // namespace ZeltIM
