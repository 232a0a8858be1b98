/*
 * Keeps unsent bytes in a deque of fixed blocks. append() writes at the back, and flush() drains
 * from the front through a caller-supplied send function. total_ counts the bytes still queued in
 * all blocks. Only the back block can be partly filled, and only the front block partly read.
 */
#include "imlib/net/socket_send_queue.h"

#include <cstring>

#include "imlib/base/log.h"

namespace ZeltCloud {

void SocketSendQueue::append(const uint8_t* bytes, size_t n) {
    while (n > 0) {
        // A new block is added only when the last one is full. For example, 30000 bytes appended
        // to an empty queue give one full block of 20480 and one holding 9520.
        if (blocks_.empty() || blocks_.back().fill == kBlockSize) blocks_.emplace_back();
        Block& b = blocks_.back();
        size_t take = kBlockSize - b.fill;
        if (take > n) take = n;
        std::memcpy(b.data.get() + b.fill, bytes, take);
        b.fill += take;
        bytes += take;
        n -= take;
        total_ += take;
    }
}

long SocketSendQueue::flush(const std::function<long(const uint8_t*, size_t)>& send_some) {
    if (blocks_.empty()) {
        zc_log2(ZC_LOG_REASON("send") "empty buffer,len:%u", unsigned(total_));
        return 0;
    }
    long sent_total = 0;
    while (!blocks_.empty()) {
        Block& b = blocks_.front();
        size_t pending = b.fill - b.read;
        long sent = send_some(b.data.get() + b.read, pending);
        if (sent < 0) return sent;
        if (sent == 0) {
            zc_log2(ZC_LOG_REASON("send") "buffer full");
            return 0;
        }
        b.read += size_t(sent);
        total_ -= size_t(sent);
        sent_total += sent;
        // A short send means the kernel is full, so the front block keeps its read offset and the
        // flush stops.
        if (size_t(sent) < pending) return sent;
        blocks_.pop_front();
    }
    return sent_total;
}

void SocketSendQueue::clear() {
    blocks_.clear();
    total_ = 0;
}

}  // namespace ZeltCloud
