// Per-thread spare buffers for the encode and send paths. Building a message
// takes a buffer here instead of allocating a fresh one and gives it back
// when done, so a large body reuses memory the thread already has rather than
// making the allocator map (or grow) pages and hand them back every message.
// Each thread keeps at most kSpareSlots of each kind, none larger than
// kSpareLimitBytes: a one-off huge body is freed, not kept for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZeltCloud {

constexpr size_t kSpareSlots = 2;
constexpr size_t kSpareLimitBytes = 256 * 1024;

// An empty string, with the capacity of this thread's largest spare when
// there is one.
std::string take_spare_string();
// Keeps `s` (emptied) as a spare of this thread when its capacity is within
// the limit and larger than a spare it replaces; otherwise frees it.
void give_back_spare_string(std::string&& s);

// A malloc'd block of at least `min_capacity` bytes (this thread's smallest
// spare that fits, else a fresh one; null when malloc fails), and its
// capacity. Free it with give_back_spare_block.
struct SpareBlock {
    uint8_t* data = nullptr;
    size_t capacity = 0;
};
SpareBlock take_spare_block(size_t min_capacity);
void give_back_spare_block(SpareBlock block);

// Spare bytes this thread holds (strings and blocks), for tests.
size_t spare_bytes_held();

}  // namespace ZeltCloud
