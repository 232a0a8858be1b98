// One listener slot of the client: holds a listener pointer that the
// application layer owns and replaces at will, and serialises the calls made
// through it.
#pragma once

#include <mutex>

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
    void set(L* listener) {
        std::lock_guard<std::mutex> lock(pointer_mutex_);
        listener_ = listener;
    }
    L* get() const {
        std::lock_guard<std::mutex> lock(pointer_mutex_);
        return listener_;
    }
    // Calls f(listener&) when a listener is set; answers whether one was.
    template <class F>
    bool call(F&& f) {
        std::lock_guard<std::mutex> calls(call_mutex_);
        L* listener = get();
        if (!listener) return false;
        f(*listener);
        return true;
    }

private:
    mutable std::mutex pointer_mutex_;
    std::mutex call_mutex_;
    L* listener_ = nullptr;
};

}  // namespace ZeltCloud
