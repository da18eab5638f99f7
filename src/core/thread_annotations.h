// SPDX-License-Identifier: MIT
#pragma once
// Which lock guards which data, written where the data is declared and
// checked by clang's thread-safety analysis (-Wthread-safety; the
// thread-safety preset builds the libraries with it). Other compilers see
// nothing of it: Mutex and MutexLock are then std::mutex and a
// std::unique_lock.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define KORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KORVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KORVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KORVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KORVANE_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace korvane {

// std::mutex, as a capability the analysis knows.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction; a std::condition_variable
// waits on it (the wait lets go of the mutex and takes it back before it
// returns, so the analysis sees it held throughout).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  // Takes over a mutex already held (after a successful try_lock).
  MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : lock_(mutex.mutex_, std::adopt_lock) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // For a call made with the mutex free, in the middle of the scope.
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

  operator std::unique_lock<std::mutex>&() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// A lock for short sections that no condition variable waits on and that
// never makes a kernel object, not even when two threads meet at it (the
// mingw-w64 threads library gives a contended std::mutex an event of its own,
// which a host counting its handles would see appear). A waiter yields.
class CAPABILITY("mutex") SpinMutex {
 public:
  void lock() ACQUIRE() {
    while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() RELEASE() { held_.store(false, std::memory_order_release); }
  bool try_lock() TRY_ACQUIRE(true) { return !held_.exchange(true, std::memory_order_acquire); }

 private:
  std::atomic<bool> held_{false};
};

// Holds a SpinMutex from construction to destruction.
class SCOPED_CAPABILITY SpinLock {
 public:
  explicit SpinLock(SpinMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  SpinLock(SpinMutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
  ~SpinLock() RELEASE() { mutex_.unlock(); }
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

 private:
  SpinMutex& mutex_;
};

}  // namespace korvane
