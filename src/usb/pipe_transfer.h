// SPDX-License-Identifier: MIT
// One overlapped transfer on one pipe of a slot's device: its record and
// event, the wait for its end, and the abort and finish of a transfer that
// is still running. Every pipe transfer of the library goes through this
// class, so the overlapped wait and its abort are written here once.
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "platform/platform.h"

namespace korvane {

// When an abort of the pipe fails, the transfer is cancelled on its own and
// its end waited for this long before the result is collected.
inline constexpr uint32_t kCancelledFinishWaitMs = 1000;

class PipeTransfer {
 public:
  enum class Start : uint8_t {
    Done,        // completed at once; count() holds its bytes
    Pending,     // running; its event is signalled when it ends
    DeviceGone,  // could not start: the device has gone
    BadBuffer,   // could not start: the buffer cannot be used
    Failed,      // could not start for another reason (a stall included)
    NoEvent,     // no event could be made; nothing was started
  };

  // Where the calling thread's I/O on the device file is cancelled when a
  // running transfer is aborted.
  enum class ThreadIo : uint8_t {
    Kept,
    CancelBeforeFinish,  // a write: abort, cancel, then finish
    CancelWhenEmpty,     // a read: abort, finish, cancel when nothing moved
  };

  // The event is manual-reset for writes, auto-reset for reads; it is made
  // and reset here, before anything starts.
  PipeTransfer(const DeviceSlot& slot, uint8_t pipe, bool manualResetEvent);
  // A transfer still running is aborted and finished first, so that it
  // never outlives its record; then the event is closed.
  ~PipeTransfer();
  PipeTransfer(const PipeTransfer&) = delete;
  PipeTransfer& operator=(const PipeTransfer&) = delete;

  Start StartRead(uint8_t* into, uint32_t length);
  Start StartWrite(const uint8_t* bytes, uint32_t length);

  // Waits up to `milliseconds` for the transfer's event.
  WaitResult Wait(uint32_t milliseconds);
  // The result of a transfer whose event was signalled, waiting for its
  // completion: true with its count, false when it ended with an error.
  bool Collect();
  // Asks without waiting: false while it runs, otherwise true with its
  // result in `*ok` (and the count in count()).
  bool Poll(bool* ok);
  // Aborts the pipe, or, when that fails, cancels this one transfer and
  // waits a bounded time for it to end; then finishes it. Returns what it
  // moved, so bytes that landed just before the abort still count; 0 when
  // it failed.
  uint32_t AbortAndFinish(ThreadIo threadIo);
  // The steps of AbortAndFinish, for several transfers on one pipe: Abort
  // ends every transfer of the pipe (false when the abort failed and only
  // this one was cancelled); Cancel ends only this one, waiting a bounded
  // time; Finish waits for the end and gives the count (0 on failure).
  bool Abort();
  void Cancel();
  uint32_t Finish();

  bool Running() const { return running_; }
  // What a transfer that succeeded delivered (0 when it failed).
  uint32_t count() const { return count_; }
  // What the transfer moved, whatever its end: the bytes of a read that was
  // aborted, cancelled or failed midway still reached the host.
  uint32_t moved() const { return moved_; }
  // Why the transfer failed, when it did.
  IoError error() const { return error_; }
  const Overlapped& record() const { return overlapped_; }

 private:
  bool Prepare();
  Start Started(TransferResult started);
  bool Ended(TransferResult ended);

  Platform& platform_;
  const DeviceSlot& slot_;
  uint8_t pipe_;
  Overlapped overlapped_;
  uint32_t count_ = 0;
  uint32_t moved_ = 0;
  uint32_t resetsAtStart_ = 0;
  bool running_ = false;
  bool used_ = false;
  IoError error_ = IoError::None;
};

}  // namespace korvane
