// A value with a lock of its own: the client keeps each item of its state in
// one of these, so no two items share a lock and no item is read torn.
#pragma once

#include <utility>

#include "imlib/base/thread_annotations.h"

namespace ZeltCloud {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T initial) : value_(std::move(initial)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T get() const {
        MutexLock lock(mutex_);
        return value_;
    }
    void set(T value) {
        MutexLock lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the value and answers the previous one.
    T exchange(T value) {
        MutexLock lock(mutex_);
        std::swap(value_, value);
        return value;
    }
    // Runs f(value&) under the lock and answers its result. f must not take
    // another lock of the client state.
    template <class F>
    auto with(F&& f) -> decltype(f(std::declval<T&>())) {
        MutexLock lock(mutex_);
        return f(value_);
    }
    template <class F>
    auto with(F&& f) const -> decltype(f(std::declval<const T&>())) {
        MutexLock lock(mutex_);
        return f(value_);
    }

private:
    mutable Mutex mutex_;
    T value_ GUARDED_BY(mutex_){};
};

}  // namespace ZeltCloud
