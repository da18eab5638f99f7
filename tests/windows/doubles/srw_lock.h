// SPDX-License-Identifier: MIT
// A lock and a condition of the system's own (slim reader/writer lock,
// condition variable): they hold no kernel handles, so the bus does not add
// to the handles a test counts, whenever threads first meet on it.
#pragma once

#include <windows.h>

namespace korvane::doubles {

class SrwLock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class SrwCondition {
 public:
  // Waits (the lock released meanwhile) until notified or `milliseconds`
  // have passed; INFINITE for no limit.
  template <class Lock>
  void Wait(Lock& lock, DWORD milliseconds) {
    SleepConditionVariableSRW(&condition_, lock.mutex()->native(), milliseconds, 0);
  }
  template <class Lock, class Predicate>
  void WaitUntil(Lock& lock, Predicate ready) {
    while (!ready()) Wait(lock, INFINITE);
  }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace korvane::doubles
