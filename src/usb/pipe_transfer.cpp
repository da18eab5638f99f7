// SPDX-License-Identifier: MIT
#include "usb/pipe_transfer.h"

#include <array>
#include <atomic>

namespace korvane {

namespace {

// Halts cleared on each pipe id. A stall fails every transfer queued on the
// endpoint at once; the first of them to end clears it, and the others,
// started before that reset, leave the pipe alone.
std::array<std::atomic<uint32_t>, 256> pipeResets{};

}  // namespace

PipeTransfer::PipeTransfer(const DeviceSlot& slot, uint8_t pipe, bool manualResetEvent)
    : platform_(CurrentPlatform()), slot_(slot), pipe_(pipe) {
  overlapped_.event = platform_.CreateEvent(manualResetEvent, false);
  if (IsValidHandle(overlapped_.event)) (void)platform_.ResetEvent(overlapped_.event);
}

PipeTransfer::~PipeTransfer() {
  if (running_) AbortAndFinish(ThreadIo::Kept);
  if (IsValidHandle(overlapped_.event)) platform_.CloseEvent(overlapped_.event);
}

PipeTransfer::Start PipeTransfer::StartRead(uint8_t* into, uint32_t length) {
  if (!Prepare()) return Start::NoEvent;
  return Started(platform_.ReadPipe(slot_.usbHandle, pipe_, into, length, &overlapped_));
}

PipeTransfer::Start PipeTransfer::StartWrite(const uint8_t* bytes, uint32_t length) {
  if (!Prepare()) return Start::NoEvent;
  return Started(platform_.WritePipe(slot_.usbHandle, pipe_, bytes, length, &overlapped_));
}

// A record used again starts with its event reset, as a new one does.
bool PipeTransfer::Prepare() {
  if (!IsValidHandle(overlapped_.event)) return false;
  if (used_) (void)platform_.ResetEvent(overlapped_.event);
  used_ = true;
  count_ = 0;
  moved_ = 0;
  resetsAtStart_ = pipeResets[pipe_].load();
  return true;
}

// The start's byte count means something only for a transfer that
// completed at once.
PipeTransfer::Start PipeTransfer::Started(TransferResult started) {
  if (started.Done()) {
    // The count a start reports for an overlapped transfer that completed at
    // once is not to be relied on (WinUSB calls it meaningless): the record
    // holds the real one.
    const TransferResult collected = platform_.GetOverlappedResult(slot_.fileHandle, &overlapped_, false);
    count_ = collected.Done() ? collected.transferred : started.transferred;
    moved_ = count_;
    return Start::Done;
  }
  count_ = 0;
  if (started.error == IoError::Pending) {
    running_ = true;
    return Start::Pending;
  }
  Ended(started);
  switch (error_) {
    case IoError::DeviceGone:
      return Start::DeviceGone;
    case IoError::BadBuffer:
      return Start::BadBuffer;
    default:
      return Start::Failed;
  }
}

// A transfer that ended on a halted endpoint clears the halt once, so the
// next transfer on the pipe works again; transfers failed by the same halt
// do not clear it again. A reset refused because the device has gone means
// the device is gone, whatever the stall said.
bool PipeTransfer::Ended(TransferResult ended) {
  running_ = false;
  error_ = ended.error;
  count_ = ended.Done() ? ended.transferred : 0;
  moved_ = ended.transferred;
  if (error_ == IoError::Stalled) {
    uint32_t seen = resetsAtStart_;
    if (pipeResets[pipe_].compare_exchange_strong(seen, seen + 1) &&
        platform_.ResetPipe(slot_.usbHandle, pipe_) == IoError::DeviceGone) {
      error_ = IoError::DeviceGone;
    }
  }
  return ended.Done();
}

WaitResult PipeTransfer::Wait(uint32_t milliseconds) { return platform_.WaitForEvent(overlapped_.event, milliseconds); }

bool PipeTransfer::Collect() {
  return Ended(platform_.GetOverlappedResult(slot_.fileHandle, &overlapped_, true));
}

bool PipeTransfer::Poll(bool* ok) {
  const TransferResult sofar = platform_.GetOverlappedResult(slot_.fileHandle, &overlapped_, false);
  if (sofar.error == IoError::Pending) return false;
  *ok = Ended(sofar);
  return true;
}

bool PipeTransfer::Abort() {
  if (Succeeded(platform_.AbortPipe(slot_.usbHandle, pipe_))) return true;
  Cancel();
  return false;
}

// For when the pipe could not be aborted: this transfer ends on its own,
// and its end is not waited for without a bound.
void PipeTransfer::Cancel() {
  (void)platform_.CancelTransfer(slot_.fileHandle, &overlapped_);
  if (platform_.WaitForEvent(overlapped_.event, kCancelledFinishWaitMs) != WaitResult::Signalled) {
    // Still running: the record may not go away before the transfer has,
    // so Finish waits on; the calling thread's I/O is cancelled as well.
    (void)platform_.CancelIo(slot_.fileHandle);
  }
}

uint32_t PipeTransfer::Finish() {
  Ended(platform_.GetOverlappedResult(slot_.fileHandle, &overlapped_, true));
  return count_;
}

uint32_t PipeTransfer::AbortAndFinish(ThreadIo threadIo) {
  Abort();
  if (threadIo == ThreadIo::CancelBeforeFinish) (void)platform_.CancelIo(slot_.fileHandle);
  Finish();
  if (threadIo == ThreadIo::CancelWhenEmpty && count_ == 0) (void)platform_.CancelIo(slot_.fileHandle);
  return count_;
}

}  // namespace korvane
