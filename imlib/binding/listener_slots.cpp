#include "imlib/binding/listener_slots.h"

#include <array>

namespace ZeltIMLib {
namespace {
// Never destroyed: the process-exit hook still empties the slots.
std::array<std::unique_ptr<ZCCallback>, 4>& slots() {
    static auto* all = new std::array<std::unique_ptr<ZCCallback>, 4>();
    return *all;
}
}  // namespace

const ZCCallback* slot_function(Slot slot) { return slots()[static_cast<size_t>(slot)].get(); }

void set_slot_function(Slot slot, std::unique_ptr<ZCCallback> fn) {
    // The old function is released before the new one is kept.
    slots()[static_cast<size_t>(slot)].reset();
    slots()[static_cast<size_t>(slot)] = std::move(fn);
}

void clear_slots() {
    for (auto& fn : slots()) fn.reset();
}

}  // namespace ZeltIMLib
