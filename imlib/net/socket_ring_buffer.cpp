/*
 * Implements a fixed-size byte ring with wrap-around copies and one saved mark for undoing reads.
 * Clearing it also drops the parser's pending packet. A capacity of 0 is raised to 1.
 */
#include "imlib/net/socket_ring_buffer.h"

#include <cstring>

#include "imlib/base/log.h"

namespace ZeltCloud {

SocketRingBuffer::SocketRingBuffer(size_t capacity)
    : data_(new uint8_t[capacity ? capacity : 1]()), capacity_(capacity ? capacity : 1) {}

bool SocketRingBuffer::write(const uint8_t* bytes, size_t n) {
    // A write that does not fit whole is refused and nothing is copied; with capacity 8 and 6
    // bytes used, at most 2 bytes fit.
    if (n > capacity_ - used_) {
        zc_log1(ZC_LOG_REASON("write_cbuf") "overflow");
        return false;
    }
    // Copies are split at the end of the array. With capacity 8, write_pos_ 6 and 5 bytes, 2 bytes
    // go to the end and 3 to the start, and write_pos_ becomes 3.
    size_t first = capacity_ - write_pos_;
    if (first > n) first = n;
    std::memcpy(data_.get() + write_pos_, bytes, first);
    std::memcpy(data_.get(), bytes + first, n - first);
    write_pos_ = (write_pos_ + n) % capacity_;
    used_ += n;
    return true;
}

// Copies up to n bytes, fewer if less is stored. A short read returns false but still consumes
// what it copied.
bool SocketRingBuffer::read(uint8_t* out, size_t n, size_t* got) {
    size_t take = n < used_ ? n : used_;
    size_t first = capacity_ - read_pos_;
    if (first > take) first = take;
    std::memcpy(out, data_.get() + read_pos_, first);
    std::memcpy(out + first, data_.get(), take - first);
    read_pos_ = (read_pos_ + take) % capacity_;
    used_ -= take;
    // Once the buffer is empty, both positions return to 0, so the next write starts unsplit.
    if (used_ == 0) read_pos_ = write_pos_ = 0;
    if (got) *got = take;
    return take == n;
}

void SocketRingBuffer::save_position() {
    saved_used_ = used_;
    saved_read_ = read_pos_;
    saved_write_ = write_pos_;
}

void SocketRingBuffer::rollback() {
    // The write position is restored too: a read that emptied the buffer
    // reset it, and the bytes read since the mark still sit where they were.
    used_ = saved_used_;
    read_pos_ = saved_read_;
    write_pos_ = saved_write_;
}

void SocketRingBuffer::clear() {
    // Zeroing the bytes and the saved mark means a later rollback cannot bring old data back.
    std::memset(data_.get(), 0, capacity_);
    used_ = read_pos_ = write_pos_ = 0;
    saved_used_ = saved_read_ = saved_write_ = 0;
    pending_.reset();
}

}  // namespace ZeltCloud
