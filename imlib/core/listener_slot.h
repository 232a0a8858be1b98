// One listener slot of the client: holds a listener pointer that the
// application layer owns and replaces at will, and serialises the calls made
// through it.
#pragma once

#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

// The pointer has its own lock, held only to read or replace it; calls through
// the slot are serialised by a second lock. A listener may therefore register
// listeners (this slot included) from inside its own callback without
// deadlocking, while two threads never run the same slot's listener at once.
// Listeners live for the whole process, so a call that started with the old
// pointer may finish after a replacement.
template <class L>
class ListenerSlot {
public:
    void set(L* listener) EXCLUDES(pointer_mutex_) {
        MutexLock lock(pointer_mutex_);
        listener_ = listener;
    }
    L* get() const EXCLUDES(pointer_mutex_) {
        MutexLock lock(pointer_mutex_);
        return listener_;
    }
    // Calls f(listener&) when a listener is set; answers whether one was.
    template <class F>
    bool call(F&& f) EXCLUDES(call_mutex_, pointer_mutex_) {
        MutexLock calls(call_mutex_);
        L* listener = get();
        if (!listener) return false;
        f(*listener);
        return true;
    }

private:
    mutable Mutex pointer_mutex_;
    Mutex call_mutex_;  // held across a call, so pointer_mutex_ is taken inside it
    L* listener_ GUARDED_BY(pointer_mutex_) = nullptr;
};

}  // namespace ZeltCloud
