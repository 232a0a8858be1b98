// A list of script-side listeners. Entries live for the process; one marked
// removed is dropped by the next walk that meets it, without a call. Calls are
// made outside the list's lock, on a copy of the entries, so a listener may
// add listeners from inside its own call.
#pragma once

#include <algorithm>
#include <vector>

#include "imlib/base/thread_annotations.h"

namespace ZeltIM {

template <class Listener>
class ListenerList {
public:
    void add(Listener* listener) {
        if (!listener) return;
        ZeltCloud::MutexLock lock(mutex_);
        entries_.push_back({listener, false});
    }
    // Marks the first live entry of `listener` removed.
    void remove(Listener* listener) {
        ZeltCloud::MutexLock lock(mutex_);
        for (Entry& e : entries_) {
            if (e.listener == listener && !e.removed) {
                e.removed = true;
                return;
            }
        }
    }
    // Drops removed entries, then calls f(listener&) for every other one in
    // adding order.
    template <class F>
    void for_each(F&& f) EXCLUDES(mutex_) {
        std::vector<Listener*> live;
        {
            ZeltCloud::MutexLock lock(mutex_);
            entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.removed; }),
                           entries_.end());
            live.reserve(entries_.size());
            for (const Entry& e : entries_) live.push_back(e.listener);
        }
        for (Listener* l : live) f(*l);
    }
    size_t size() const {
        ZeltCloud::MutexLock lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        Listener* listener;
        bool removed;
    };
    mutable ZeltCloud::Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace ZeltIM
