/*
 * Keeps the scripts' in-flight sends in one process-wide list. add appends to the back. find and
 * take scan from the front for the first entry with a matching send sequence, so with duplicate
 * sequences each take removes only the earliest. take hands ownership to the caller, and clear
 * destroys every entry, which also ends each entry's KeepAlive hold on the event loop.
 */
#include "imlib/binding/pending_sends.h"

#include <algorithm>

namespace ZeltIMLib {
namespace {
// Never destroyed: the process-exit hook still empties the list.
std::list<std::unique_ptr<PendingSend>>& entries() {
    static auto* all = new std::list<std::unique_ptr<PendingSend>>();
    return *all;
}

// A linear scan; for a sequence present twice it stops at the earlier one.
std::list<std::unique_ptr<PendingSend>>::iterator find_entry(int32_t send_sequence) {
    return std::find_if(entries().begin(), entries().end(),
                        [&](const std::unique_ptr<PendingSend>& e) { return e->send_sequence == send_sequence; });
}
}  // namespace

void PendingSends::add(std::unique_ptr<PendingSend> entry) { entries().push_back(std::move(entry)); }

const PendingSend* PendingSends::find(int32_t send_sequence) {
    auto it = find_entry(send_sequence);
    return it == entries().end() ? nullptr : it->get();
}

std::unique_ptr<PendingSend> PendingSends::take(int32_t send_sequence) {
    auto it = find_entry(send_sequence);
    if (it == entries().end()) return nullptr;
    // The entry is moved out before erase, so erasing the list node destroys only an empty
    // pointer.
    std::unique_ptr<PendingSend> entry = std::move(*it);
    entries().erase(it);
    return entry;
}

size_t PendingSends::size() { return entries().size(); }

void PendingSends::clear() { entries().clear(); }

}  // namespace ZeltIMLib
