// A list of script-side listeners. Entries live for the process; one marked
// removed is dropped by the next walk that meets it, without a call. Calls are
// made outside the list's lock, on a copy of the entries, so a listener may
// add listeners from inside its own call.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace ZeltIM {

template <class Listener>
class ListenerList {
public:
    void add(Listener* listener) {
        if (!listener) return;
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({listener, false});
    }
    // Marks the first live entry of `listener` removed.
    void remove(Listener* listener) {
        std::lock_guard<std::mutex> lock(mutex_);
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
    void for_each(F&& f) {
        std::vector<Listener*> live;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.removed; }),
                           entries_.end());
            live.reserve(entries_.size());
            for (const Entry& e : entries_) live.push_back(e.listener);
        }
        for (Listener* l : live) f(*l);
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        Listener* listener;
        bool removed;
    };
    mutable std::mutex mutex_;  // the entries
    std::vector<Entry> entries_;
};

}  // namespace ZeltIM
