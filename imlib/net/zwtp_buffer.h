// Growable byte buffer that packet builders write frames and bodies into.
// A failed allocation is logged, remembered and makes every later append a
// no-op, so a packet built on a failed buffer is never sent as a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZeltCloud {

class ZwtpBuffer {
public:
    static constexpr size_t kInitialCapacity = 2048;

    ZwtpBuffer();
    ~ZwtpBuffer();
    ZwtpBuffer(const ZwtpBuffer&) = delete;
    ZwtpBuffer& operator=(const ZwtpBuffer&) = delete;

    bool append(const void* bytes, size_t n);
    bool append_u8(uint8_t v) { return append(&v, 1); }
    bool append_u16(uint16_t v);
    // u16 length then the bytes; an empty text is written as length 0. Text
    // longer than 65535 bytes cannot be encoded: logged and the buffer fails.
    bool append_string(const std::string& text);
    void mark_failed() { failed_ = true; }

    bool failed() const { return failed_; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    bool reserve(size_t needed);

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

}  // namespace ZeltCloud
