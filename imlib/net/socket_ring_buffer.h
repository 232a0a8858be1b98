// Receive ring buffer of a TCP socket: bytes received but not yet parsed,
// plus the packet whose body is still arriving. It never grows; the parser
// reads from it with a saved position to roll back to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imlib/net/link_packet.h"

namespace ZeltCloud {

class SocketRingBuffer {
public:
    static constexpr size_t kDefaultCapacity = 20480;

    explicit SocketRingBuffer(size_t capacity = kDefaultCapacity);
    SocketRingBuffer(const SocketRingBuffer&) = delete;
    SocketRingBuffer& operator=(const SocketRingBuffer&) = delete;

    // Appends n bytes; when they do not fit, logs
    // "P-reason-C;;;write_cbuf;;;overflow", drops them and returns false.
    bool write(const uint8_t* bytes, size_t n);
    // Reads up to n bytes into out and stores the count in *got; false when
    // fewer than n were available. A read that empties the buffer resets both
    // positions to 0.
    bool read(uint8_t* out, size_t n, size_t* got);
    size_t unread() const { return used_; }
    size_t capacity() const { return capacity_; }

    // Remembers the current positions; rollback() returns to them.
    void save_position();
    void rollback();

    // Zeroes the storage, resets the positions and drops the pending packet.
    void clear();

    // The packet whose body is still arriving (null when none).
    LinkPacketPtr& pending() { return pending_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_;
    size_t used_ = 0;
    size_t read_pos_ = 0;
    size_t write_pos_ = 0;
    size_t saved_used_ = 0;
    size_t saved_read_ = 0;
    size_t saved_write_ = 0;
    LinkPacketPtr pending_;
};

}  // namespace ZeltCloud
