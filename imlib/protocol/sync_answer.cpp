#include "imlib/protocol/sync_answer.h"

#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "imlib/protocol/pb_reader.h"

namespace ZeltCloud {

namespace {

enum WireType : uint32_t {
    kVarint = 0,
    kFixed64 = 1,
    kLengthDelimited = 2,
    kStartGroup = 3,
    kEndGroup = 4,
    kFixed32 = 5,
};

// Nesting allowed below the answer itself: each embedded message and each
// group takes one level, and the 101st fails, as in the generic decoder.
constexpr int kDepthLimit = 100;
// Longest length prefix the generic decoder takes.
constexpr uint64_t kMaxLength = INT_MAX - 32;

// Reads one message's bytes [p, end). Every read checks the end first; a
// failed read leaves the cursor where it was.
class Cursor {
public:
    Cursor(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    bool at_end() const { return p_ == end_; }

    // A tag: at most 5 bytes, the bits past 32 dropped.
    bool tag(uint32_t* out) {
        uint64_t v = 0;
        if (!varint(5, &v)) return false;
        *out = static_cast<uint32_t>(v);
        return true;
    }

    // The tag of a message's next field. A zero tag or an end-group tag
    // outside a group ends a message early, which makes it invalid.
    bool field_tag(uint32_t* out) { return tag(out) && *out != 0 && (*out & 7) != kEndGroup; }

    // A value varint: at most 10 bytes, the bits past 64 dropped.
    bool value(uint64_t* out) { return varint(10, out); }

    // A length prefix and the bytes it covers.
    bool length_delimited(const uint8_t** start, size_t* size) {
        const uint8_t* const before = p_;
        uint64_t n = 0;
        if (!varint(5, &n) || n > kMaxLength || n > static_cast<uint64_t>(end_ - p_)) {
            p_ = before;
            return false;
        }
        *start = p_;
        *size = static_cast<size_t>(n);
        p_ += n;
        return true;
    }

    bool string(std::string* out) {
        const uint8_t* start = nullptr;
        size_t size = 0;
        if (!length_delimited(&start, &size)) return false;
        out->assign(reinterpret_cast<const char*>(start), size);
        return true;
    }

    bool skip(size_t n) {
        if (n > static_cast<size_t>(end_ - p_)) return false;
        p_ += n;
        return true;
    }

    // Skips the value of a field the reader does not use (or whose wire type
    // is not the schema's). `depth` is the nesting levels still allowed.
    bool skip_field(uint32_t tag, int depth) {
        if ((tag >> 3) == 0) return false;
        switch (tag & 7) {
            case kVarint: {
                uint64_t ignored = 0;
                return value(&ignored);
            }
            case kFixed64:
                return skip(8);
            case kLengthDelimited: {
                const uint8_t* start = nullptr;
                size_t size = 0;
                return length_delimited(&start, &size);
            }
            case kStartGroup:
                return skip_group(tag, depth);
            case kFixed32:
                return skip(4);
            default:  // an end-group tag is handled by the caller; 6 and 7 do not exist
                return false;
        }
    }

private:
    bool varint(int max_bytes, uint64_t* out) {
        uint64_t v = 0;
        const uint8_t* p = p_;
        for (int i = 0; i < max_bytes; ++i) {
            if (p == end_) return false;
            const uint8_t byte = *p++;
            v |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
            if (byte < 0x80) {
                p_ = p;
                *out = v;
                return true;
            }
        }
        return false;
    }

    // Skips a group's fields up to its own end tag (same field number).
    bool skip_group(uint32_t start_tag, int depth) {
        if (--depth < 0) return false;
        while (!at_end()) {
            uint32_t t = 0;
            if (!tag(&t) || t == 0) return false;
            if ((t & 7) == kEndGroup) return t == start_tag + 1;
            if (!skip_field(t, depth)) return false;
        }
        return false;
    }

    const uint8_t* p_;
    const uint8_t* end_;
};

constexpr uint32_t key(uint32_t field, WireType type) { return (field << 3) | type; }

template <typename T>
bool read_int(Cursor& in, T* out) {
    uint64_t v = 0;
    if (!in.value(&v)) return false;
    *out = static_cast<T>(v);  // int32 fields keep the low 32 bits
    return true;
}

// Runs `field(tag)`, which reads or skips the field's value, for each field
// of the message; false at the first failure.
template <typename Field>
bool read_fields(Cursor& in, Field field) {
    while (!in.at_end()) {
        uint32_t t = 0;
        if (!in.field_tag(&t) || !field(t)) return false;
    }
    return true;
}

// One DownStreamMessage.
bool read_down_stream(Cursor in, int depth, DownStreamFields* f) {
    return read_fields(in, [&](uint32_t t) {
        switch (t) {
            case key(1, kLengthDelimited): return in.string(&f->from_user_id);
            case key(2, kVarint): return read_int(in, &f->type);
            case key(3, kLengthDelimited): return (f->has_group_id = in.string(&f->group_id));
            case key(4, kLengthDelimited): return in.string(&f->classname);
            case key(5, kLengthDelimited): return in.string(&f->content);
            case key(6, kVarint): return read_int(in, &f->data_time);
            case key(7, kVarint): return read_int(in, &f->status);
            case key(9, kLengthDelimited): return (f->has_msg_id = in.string(&f->msg_id));
            case key(10, kVarint): return read_int(in, &f->direction);
            case key(13, kLengthDelimited): return (f->has_source = in.string(&f->source));
            case key(14, kVarint): return (f->has_i14 = read_int(in, &f->i14));
            default: return in.skip_field(t, depth);
        }
    });
}

}  // namespace

bool decode_sync_answer(const uint8_t* data, size_t length, SyncAnswer* out) {
    *out = SyncAnswer();
    if (length == 0) return true;
    if (!data || length > static_cast<size_t>(INT_MAX)) return false;
    Cursor in(data, data + length);
    return read_fields(in, [&](uint32_t t) {
        switch (t) {
            case key(1, kLengthDelimited): {
                const uint8_t* start = nullptr;
                size_t size = 0;
                if (!in.length_delimited(&start, &size)) return false;
                out->list.emplace_back();
                return read_down_stream(Cursor(start, start + size), kDepthLimit - 1, &out->list.back());
            }
            case key(2, kVarint): return read_int(in, &out->sync_time);
            case key(3, kVarint): return read_int(in, &out->has_msg);
            default: return in.skip_field(t, kDepthLimit);
        }
    });
}

SyncAnswer sync_answer_from_reader(const PbReader& answer) {
    SyncAnswer out;
    out.sync_time = answer.get_int("syncTime");
    out.has_msg = static_cast<int32_t>(answer.get_int("hasMsg"));
    const int size = answer.size("list");
    out.list.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        std::unique_ptr<PbReader> element = answer.nested("list", i);
        out.list.push_back(element ? down_stream_fields(*element) : DownStreamFields());
    }
    return out;
}

}  // namespace ZeltCloud
