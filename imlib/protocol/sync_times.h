// The process's in-memory sync times: the newest dataTime of a message received
// from others (inbox) and of one the user sent from another device (sent).
// The inbox sync advances them as it decodes; the batch intake reads them to
// move the persisted marks and clears them when a batch could not be stored.
#pragma once

#include <cstdint>

#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

class SyncTimes {
public:
    static SyncTimes& instance();

    int64_t inbox() const;
    int64_t sent() const;
    // The later of the two.
    int64_t latest() const;
    // Raises one time to `time` when that is later; never lowers it.
    void advance(bool inbox, int64_t time);
    // Both back to 0.
    void reset();

private:
    SyncTimes() = default;
    mutable Mutex mutex_;
    int64_t inbox_ GUARDED_BY(mutex_) = 0;
    int64_t sent_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ZeltCloud
