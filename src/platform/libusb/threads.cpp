// SPDX-License-Identifier: MIT
#include "platform/libusb/threads.h"

#include <algorithm>

namespace korvane::libusb_backend {

void LibraryThreads::JoinEndedAndClosed() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->second.ended || !it->second.closed) {
      ++it;
      continue;
    }
    it->second.thread.join();  // it has left its routine: this is short
    it = threads_.erase(it);
  }
}

bool LibraryThreads::Start(ThreadHandle handle, ThreadRoutine routine, void* argument) {
  MutexLock lock(mutex_);
  JoinEndedAndClosed();
  try {
    // The thread reports its end under the lock, so not before its record
    // is complete.
    threads_[handle].thread = std::thread([this, handle, routine, argument] {
      routine(argument);
      {
        MutexLock ending(mutex_);
        auto record = threads_.find(handle);  // gone when the unload let go of it
        if (record != threads_.end()) record->second.ended = true;
      }
      ended_.notify_all();
    });
  } catch (...) {
    threads_.erase(handle);
    return false;
  }
  return true;
}

void LibraryThreads::Close(ThreadHandle handle) {
  MutexLock lock(mutex_);
  auto it = threads_.find(handle);
  if (it == threads_.end()) return;
  it->second.closed = true;
  // One still running (the caller itself, say) is joined later.
  JoinEndedAndClosed();
}

void LibraryThreads::JoinAll(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mutex_);
  ended_.wait_until(lock, deadline, [this]() REQUIRES(mutex_) {
    return std::all_of(threads_.begin(), threads_.end(), [](const auto& entry) { return entry.second.ended; });
  });
  for (auto& [handle, record] : threads_) {
    if (record.ended && record.thread.get_id() != std::this_thread::get_id()) {
      record.thread.join();
    } else {
      record.thread.detach();  // still running after the bound, or the caller itself
    }
  }
  threads_.clear();
}

}  // namespace korvane::libusb_backend
