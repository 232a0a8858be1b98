/*
 * Packs a list of texts into the client core's zero-filled fixed slots, refusing the whole list if
 * any one text does not fit.
 */
#include "imlib/app/core_slots.h"

#include <cstring>

namespace ZeltIM {

std::optional<std::vector<char>> coreSlots(const std::vector<std::string>& texts) {
    // The slots are zero-filled up front, so each copied text is already terminated.
    std::vector<char> slots(texts.size() * kCoreSlotBytes, '\0');
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        if (t.size() >= kCoreSlotBytes || t.find('\0') != std::string::npos) return std::nullopt;
        std::memcpy(slots.data() + i * kCoreSlotBytes, t.data(), t.size());
    }
    return slots;
}

}  // namespace ZeltIM
