// SPDX-License-Identifier: MIT
#include "usb/timed_pipe_io.h"

#include "core/device_table.h"
#include "core/trace.h"
#include "usb/pipe_transfer.h"

namespace korvane {

namespace {

// One handle still at Invalid counts as no open device; both functions below then return 0 before
// a PipeTransfer is built on the slot.
bool SlotHasHandles(const DeviceSlot& slot) {
  return slot.fileHandle != FileHandle::Invalid && slot.usbHandle != UsbHandle::Invalid;
}

}  // namespace

// The slot is const here, so a write that finds the device gone gives 0 and leaves `present` as it
// was; the read below does clear it.
uint32_t TimedPipeWrite(const DeviceSlot& slot, uint8_t pipe, const uint8_t* bytes, uint32_t length,
                        uint32_t timeoutMs) {
  if (!SlotHasHandles(slot)) return TraceNoBytes("TimedPipeWrite", pipe, "no open device", AtOnce());
  PipeTransfer write(slot, pipe, true);
  switch (write.StartWrite(bytes, length)) {
    case PipeTransfer::Start::Done:
      return write.count();
    case PipeTransfer::Start::Pending:
      // A wait that itself fails is not Signalled either, and takes the same abort path as a
      // time-out.
      if (write.Wait(timeoutMs) == WaitResult::Signalled) {
        if (write.Collect()) return write.count();
        return TraceNoBytes("TimedPipeWrite", pipe, IoErrorText(write.error()), Within(timeoutMs));
      }
      // The transfer has to end before `write` and the caller's bytes go out of scope, as the
      // system may use both until then. The count is dropped: if 512 of 1024 bytes had left, the
      // caller still gets 0, so 0 does not prove that nothing was sent.
      write.AbortAndFinish(PipeTransfer::ThreadIo::CancelBeforeFinish);
      return TraceNoBytes("TimedPipeWrite", pipe, "timed out, aborted", For(timeoutMs));
    case PipeTransfer::Start::BadBuffer:
      return TraceNoBytes("TimedPipeWrite", pipe, "the buffer cannot be used", AtOnce());
    case PipeTransfer::Start::NoEvent:
      return TraceNoBytes("TimedPipeWrite", pipe, "no event could be made", AtOnce());
    default:
      // Start failures other than a bad buffer or a missing event land here, a device that has
      // gone included.
      CurrentPlatform().AbortPipe(slot.usbHandle, pipe);
      return TraceNoBytes("TimedPipeWrite", pipe, IoErrorText(write.error()), AtOnce());
  }
}

uint32_t TimedPipeRead(DeviceSlot& slot, uint8_t pipe, uint8_t* into, uint32_t length,
                       uint32_t timeoutMs, PipeReadEnd* end) {
  PipeReadEnd ignored = PipeReadEnd::Failed;
  PipeReadEnd& ended = end != nullptr ? *end : ignored;
  // Preset so that the paths which return without touching `ended` report Failed: no handles, a
  // bad buffer, no event, another start error, or a collect error other than DeviceGone.
  ended = PipeReadEnd::Failed;
  if (!SlotHasHandles(slot)) return TraceNoBytes("TimedPipeRead", pipe, "no open device", AtOnce());
  PipeTransfer read(slot, pipe, false);
  switch (read.StartRead(into, length)) {
    case PipeTransfer::Start::Done:
      ended = PipeReadEnd::Completed;
      return read.count();
    case PipeTransfer::Start::DeviceGone:
      slot.present = 0;
      ended = PipeReadEnd::DeviceGone;
      return TraceNoBytes("TimedPipeRead", pipe, "the device has gone", AtOnce());
    case PipeTransfer::Start::Pending:
      if (read.Wait(timeoutMs) == WaitResult::Signalled) {
        if (read.Collect()) {
          // A zero-length packet also completes a read, with count 0; `ended` is then what tells
          // it from a failure.
          ended = PipeReadEnd::Completed;
          return read.count();
        }
        if (read.error() == IoError::DeviceGone) {  // unplugged while it ran
          slot.present = 0;
          ended = PipeReadEnd::DeviceGone;
        }
        return TraceNoBytes("TimedPipeRead", pipe, IoErrorText(read.error()), Within(timeoutMs));
      }
      // An answer that completed just before the abort is still delivered.
      ended = PipeReadEnd::TimedOut;
      // `ended` stays TimedOut even when bytes landed: 64 bytes of 512 asked for return 64 with
      // TimedOut, so a caller has to look at the count as well.
      if (const uint32_t landed = read.AbortAndFinish(PipeTransfer::ThreadIo::CancelWhenEmpty)) return landed;
      return TraceNoBytes("TimedPipeRead", pipe, "timed out, aborted", For(timeoutMs));
    case PipeTransfer::Start::BadBuffer:
      return TraceNoBytes("TimedPipeRead", pipe, "the buffer cannot be used", AtOnce());
    case PipeTransfer::Start::NoEvent:
      return TraceNoBytes("TimedPipeRead", pipe, "no event could be made", AtOnce());
    default:
      return TraceNoBytes("TimedPipeRead", pipe, IoErrorText(read.error()), AtOnce());
  }
}

}  // namespace korvane
