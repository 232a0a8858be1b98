// Lock annotations checked by Clang's -Wthread-safety (nothing under other
// compilers), and a mutex and scoped lock that carry them: a member marked
// GUARDED_BY(m) may only be touched with m held, a function marked
// REQUIRES(m) only be called with it held.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZELT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZELT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZELT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZELT_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZELT_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZELT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZELT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZELT_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZELT_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZELT_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace ZeltCloud {

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Waits on `cv` (the lock is released while waiting) until `ready` holds
    // or `timeout` passes; answers ready(). The analysis does not see that
    // `ready` runs with the lock held: mark it NO_THREAD_SAFETY_ANALYSIS.
    template <class Duration, class Ready>
    bool wait_for(std::condition_variable& cv, Duration timeout, Ready ready) {
        return cv.wait_for(lock_, timeout, ready);
    }
    // Waits on `cv` until `ready` holds (marked the same way).
    template <class Ready>
    void wait(std::condition_variable& cv, Ready ready) {
        cv.wait(lock_, ready);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace ZeltCloud
