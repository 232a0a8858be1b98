/*
 * Holds a frame buffer that starts from a spare block and grows by doubling with realloc. Any
 * failed allocation, size overflow or over-long string sets failed_, after which every append is
 * refused, so builders can chain appends and check once.
 */
#include "imlib/net/zwtp_buffer.h"

#include <cstdlib>
#include <cstring>

#include "imlib/base/log.h"
#include "imlib/base/spare_buffers.h"

namespace ZeltCloud {

ZwtpBuffer::ZwtpBuffer() {
    // Frames are built and sent on the sending thread: its spare blocks make
    // a large frame cost no fresh pages after the first.
    const SpareBlock block = take_spare_block(kInitialCapacity);
    // Without a block the buffer fails at once, and every append is refused.
    if (!block.data) {
        zc_log1(ZC_LOG_REASON("buffer") "malloc error");
        failed_ = true;
        return;
    }
    data_ = block.data;
    capacity_ = block.capacity;
}

// The block goes back to the spare pool with its current capacity, even after realloc moved or
// grew it.
ZwtpBuffer::~ZwtpBuffer() { give_back_spare_block(SpareBlock{data_, capacity_}); }

bool ZwtpBuffer::reserve(size_t needed) {
    if (needed <= capacity_) return true;
    // Example: with capacity 2048 and 5000 bytes needed, 2048 becomes 4096 and then 8192. If
    // doubling would overflow, exactly the needed size is requested.
    size_t cap = capacity_ ? capacity_ : kInitialCapacity;
    while (cap < needed) {
        if (cap > SIZE_MAX / 2) {
            cap = needed;
            break;
        }
        cap *= 2;
    }
    void* grown = std::realloc(data_, cap);
    if (!grown) {
        zc_log1(ZC_LOG_REASON("buffer") "realloc error");
        failed_ = true;
        return false;
    }
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = cap;
    return true;
}

bool ZwtpBuffer::append(const void* bytes, size_t n) {
    if (failed_) return false;
    if (n == 0) return true;
    // The check on size_ + n guards against wraparound before reserving.
    if (n > SIZE_MAX - size_ || !reserve(size_ + n)) {
        failed_ = true;
        return false;
    }
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

bool ZwtpBuffer::append_u16(uint16_t v) {
    // Big-endian: 0x1234 is written as the bytes 12 34.
    const uint8_t be[2] = {uint8_t(v >> 8), uint8_t(v & 0xff)};
    return append(be, 2);
}

bool ZwtpBuffer::append_string(const std::string& text) {
    if (text.size() > 0xffff) {
        zc_log1(ZC_LOG_REASON("buffer") "overflow");
        failed_ = true;
        return false;
    }
    return append_u16(uint16_t(text.size())) && append(text.data(), text.size());
}

}  // namespace ZeltCloud
