// Bytes a TCP socket could not hand to the kernel yet, kept in blocks of
// 20480 bytes, each with a read offset and a fill level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace ZeltCloud {

class SocketSendQueue {
public:
    static constexpr size_t kBlockSize = 20480;

    // Fills the last block and adds new ones as needed.
    void append(const uint8_t* bytes, size_t n);
    // Hands bytes to `send_some` from the front block on; it returns how
    // many it took (0: the kernel is full, -1: an error). Fully sent blocks
    // are freed; a partly sent block or a full kernel ends the flush.
    // Returns the last value of send_some (or the total when all was sent).
    long flush(const std::function<long(const uint8_t*, size_t)>& send_some);

    size_t total() const { return total_; }
    size_t block_count() const { return blocks_.size(); }
    bool empty() const { return total_ == 0; }
    void clear();

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data{new uint8_t[kBlockSize]};
        size_t read = 0;
        size_t fill = 0;
    };
    std::deque<Block> blocks_;
    size_t total_ = 0;
};

}  // namespace ZeltCloud
