// SPDX-License-Identifier: MIT
// The library's own threads under the libusb backend: joinable, never
// detached while the library runs. Closing a handle does not wait; a thread
// that has ended and whose handle is closed is joined at the next start or
// close, and the unload joins them all within a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <thread>

#include "core/thread_annotations.h"
#include "platform/platform.h"

namespace korvane::libusb_backend {

class LibraryThreads {
 public:
  // Runs routine(argument) on a new thread known by `handle`; false when no
  // thread can be made.
  bool Start(ThreadHandle handle, ThreadRoutine routine, void* argument);
  void Close(ThreadHandle handle);
  // Waits until every thread has ended or `deadline` has passed, joins
  // those that have ended and lets go of any still running.
  void JoinAll(std::chrono::steady_clock::time_point deadline);

 private:
  struct Record {
    std::thread thread;
    bool ended = false;
    bool closed = false;
  };
  void JoinEndedAndClosed() REQUIRES(mutex_);

  Mutex mutex_;
  std::condition_variable ended_;
  std::map<ThreadHandle, Record> threads_ GUARDED_BY(mutex_);
};

}  // namespace korvane::libusb_backend
