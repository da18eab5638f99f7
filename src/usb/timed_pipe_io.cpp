#include "usb/timed_pipe_io.h"

#include "core/device_table.h"

namespace korvane {

namespace {

bool SlotHasHandles(const DeviceSlot& slot) {
  return slot.fileHandle != kInvalidHandle && slot.winUsbHandle != kInvalidHandle;
}

uint32_t ReadOnce(uint8_t slotIndex, uint8_t pipe, uint8_t* into, uint32_t length, uint32_t timeoutMs,
                  PipeReadEnd* end) {
  DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (!SlotHasHandles(slot)) return 0;
  Platform& platform = CurrentPlatform();

  Overlapped overlapped;
  overlapped.event = platform.CreateEvent(false, false);
  if (overlapped.event == kInvalidHandle) return 0;
  platform.ResetEvent(overlapped.event);
  uint32_t count = 0;

  uint32_t result = 0;
  if (platform.ReadPipe(slot.winUsbHandle, pipe, into, length, &count, &overlapped)) {
    result = count;
    *end = PipeReadEnd::Completed;
  } else {
    const IoError error = platform.LastError();
    if (error == IoError::DeviceGone) {
      slot.present = 0;
      *end = PipeReadEnd::DeviceGone;
    } else if (error == IoError::Pending && count == 0) {
      if (platform.WaitForEvent(overlapped.event, timeoutMs) == WaitResult::Signalled) {
        if (platform.GetOverlappedResult(slot.fileHandle, &overlapped, &count, true)) {
          result = count;
          *end = PipeReadEnd::Completed;
        }
      } else {
        // An answer that completed just before the abort is still delivered.
        platform.AbortPipe(slot.winUsbHandle, pipe);
        if (!platform.GetOverlappedResult(slot.fileHandle, &overlapped, &count, true)) count = 0;
        if (count == 0) platform.CancelIo(slot.fileHandle);
        result = count;
        *end = PipeReadEnd::TimedOut;
      }
    }
  }
  platform.CloseEvent(overlapped.event);
  return result;
}

}  // namespace

uint32_t TimedPipeWrite(uint8_t slotIndex, uint8_t pipe, const uint8_t* bytes, uint32_t length,
                        uint32_t timeoutMs) {
  DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (!SlotHasHandles(slot)) return 0;
  Platform& platform = CurrentPlatform();

  Overlapped overlapped;
  overlapped.event = platform.CreateEvent(true, false);
  if (overlapped.event == kInvalidHandle) return 0;
  platform.ResetEvent(overlapped.event);
  uint32_t count = 0;

  uint32_t result = 0;
  if (platform.WritePipe(slot.winUsbHandle, pipe, bytes, length, &count, &overlapped)) {
    result = count;
  } else {
    switch (platform.LastError()) {
      case IoError::BadBuffer:
        break;
      case IoError::Pending:
        if (platform.WaitForEvent(overlapped.event, timeoutMs) == WaitResult::Signalled) {
          if (platform.GetOverlappedResult(slot.fileHandle, &overlapped, &count, true)) result = count;
        } else {
          platform.AbortPipe(slot.winUsbHandle, pipe);
          platform.CancelIo(slot.fileHandle);
          // The record must outlive the transfer: wait until it has ended.
          platform.GetOverlappedResult(slot.fileHandle, &overlapped, &count, true);
        }
        break;
      default:
        platform.AbortPipe(slot.winUsbHandle, pipe);
        break;
    }
  }
  platform.CloseEvent(overlapped.event);
  return result;
}

uint32_t TimedPipeRead(uint8_t slotIndex, uint8_t pipe, uint8_t* into, uint32_t length,
                       uint32_t timeoutMs, PipeReadEnd* end) {
  PipeReadEnd ended = PipeReadEnd::Failed;
  const uint32_t result = ReadOnce(slotIndex, pipe, into, length, timeoutMs, &ended);
  if (end != nullptr) *end = ended;
  return result;
}

}  // namespace korvane
