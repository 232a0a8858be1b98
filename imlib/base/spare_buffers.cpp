/*
 * Keeps this thread's spare strings and blocks in one thread_local Spares. Strings move in and out
 * by swap. Blocks are raw malloc memory, which the Spares destructor frees when the thread exits.
 * Each give-back replaces the smallest slot, and only with something larger, so the slots keep the
 * largest buffers within the limit.
 */
#include "imlib/base/spare_buffers.h"

#include <cstdlib>
#include <utility>

namespace ZeltCloud {

namespace {

struct Spares {
    std::string strings[kSpareSlots];
    SpareBlock blocks[kSpareSlots];
    ~Spares() {
        for (SpareBlock& b : blocks) std::free(b.data);
    }
};

Spares& spares() {
    thread_local Spares s;
    return s;
}

// Index of the slot with the smallest capacity (an empty slot has 0).
template <typename Slot, typename Capacity>
size_t smallest(Slot (&slots)[kSpareSlots], Capacity capacity) {
    size_t at = 0;
    for (size_t i = 1; i < kSpareSlots; ++i)
        if (capacity(slots[i]) < capacity(slots[at])) at = i;
    return at;
}

}  // namespace

std::string take_spare_string() {
    Spares& s = spares();
    size_t best = 0;
    for (size_t i = 1; i < kSpareSlots; ++i)
        if (s.strings[i].capacity() > s.strings[best].capacity()) best = i;
    std::string out;
    // The slot is left holding a fresh empty string.
    out.swap(s.strings[best]);
    return out;
}

void give_back_spare_string(std::string&& value) {
    std::string s = std::move(value);
    // Over the limit, the string is freed when s goes out of scope.
    if (s.capacity() > kSpareLimitBytes) return;
    Spares& spare = spares();
    const size_t at = smallest(spare.strings, [](const std::string& x) { return x.capacity(); });
    // For example, with spares of 1000 and 4000 bytes, giving back 2000 replaces the 1000 one,
    // while giving back 500 is dropped.
    if (s.capacity() <= spare.strings[at].capacity()) return;
    s.clear();
    // After the swap, s holds the displaced spare, which is freed on return.
    s.swap(spare.strings[at]);
}

SpareBlock take_spare_block(size_t min_capacity) {
    Spares& s = spares();
    SpareBlock* fit = nullptr;
    for (SpareBlock& b : s.blocks)
        if (b.data && b.capacity >= min_capacity && (!fit || b.capacity < fit->capacity)) fit = &b;
    if (fit) return std::exchange(*fit, SpareBlock());
    SpareBlock fresh;
    // A request for 0 bytes still mallocs 1, giving a non-null block whose recorded capacity is 0.
    fresh.data = static_cast<uint8_t*>(std::malloc(min_capacity ? min_capacity : 1));
    fresh.capacity = fresh.data ? min_capacity : 0;
    return fresh;
}

void give_back_spare_block(SpareBlock block) {
    if (!block.data) return;
    Spares& s = spares();
    if (block.capacity <= kSpareLimitBytes) {
        const size_t at = smallest(s.blocks, [](const SpareBlock& b) { return b.capacity; });
        // After a swap, block holds the displaced smaller spare, possibly empty, and that is what
        // gets freed next.
        if (block.capacity > s.blocks[at].capacity) std::swap(block, s.blocks[at]);
    }
    std::free(block.data);
}

size_t spare_bytes_held() {
    Spares& s = spares();
    size_t n = 0;
    // Strings at inline capacity own no heap memory and are not counted.
    const size_t inline_capacity = std::string().capacity();  // no heap memory behind it
    for (const std::string& x : s.strings)
        if (x.capacity() > inline_capacity) n += x.capacity();
    for (const SpareBlock& b : s.blocks) n += b.capacity;
    return n;
}

}  // namespace ZeltCloud
