#include "usb/timed_pipe_io.h"

#include "core/device_table.h"
#include "usb/pipe_transfer.h"

namespace korvane {

namespace {

bool SlotHasHandles(const DeviceSlot& slot) {
  return slot.fileHandle != FileHandle::Invalid && slot.usbHandle != UsbHandle::Invalid;
}

}  // namespace

uint32_t TimedPipeWrite(uint8_t slotIndex, uint8_t pipe, const uint8_t* bytes, uint32_t length,
                        uint32_t timeoutMs) {
  const DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (!SlotHasHandles(slot)) return 0;
  PipeTransfer write(slot, pipe, true);
  switch (write.StartWrite(bytes, length)) {
    case PipeTransfer::Start::Done:
      return write.count();
    case PipeTransfer::Start::Pending:
      if (write.Wait(timeoutMs) == WaitResult::Signalled) return write.Collect() ? write.count() : 0;
      write.AbortAndFinish(PipeTransfer::ThreadIo::CancelBeforeFinish);
      return 0;
    case PipeTransfer::Start::BadBuffer:
    case PipeTransfer::Start::NoEvent:
      return 0;
    default:
      CurrentPlatform().AbortPipe(slot.usbHandle, pipe);
      return 0;
  }
}

uint32_t TimedPipeRead(uint8_t slotIndex, uint8_t pipe, uint8_t* into, uint32_t length,
                       uint32_t timeoutMs, PipeReadEnd* end) {
  PipeReadEnd ignored = PipeReadEnd::Failed;
  PipeReadEnd& ended = end != nullptr ? *end : ignored;
  ended = PipeReadEnd::Failed;
  DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (!SlotHasHandles(slot)) return 0;
  PipeTransfer read(slot, pipe, false);
  switch (read.StartRead(into, length)) {
    case PipeTransfer::Start::Done:
      ended = PipeReadEnd::Completed;
      return read.count();
    case PipeTransfer::Start::DeviceGone:
      slot.present = 0;
      ended = PipeReadEnd::DeviceGone;
      return 0;
    case PipeTransfer::Start::Pending:
      if (read.Wait(timeoutMs) == WaitResult::Signalled) {
        if (read.Collect()) {
          ended = PipeReadEnd::Completed;
          return read.count();
        }
        if (read.error() == IoError::DeviceGone) {  // unplugged while it ran
          slot.present = 0;
          ended = PipeReadEnd::DeviceGone;
        }
        return 0;
      }
      // An answer that completed just before the abort is still delivered.
      ended = PipeReadEnd::TimedOut;
      return read.AbortAndFinish(PipeTransfer::ThreadIo::CancelWhenEmpty);
    default:
      return 0;
  }
}

}  // namespace korvane
