#include "usb/pipe_transfers.h"

#include <cstring>

#include "core/device_table.h"
#include "usb/timed_pipe_read.h"

namespace korvane {

namespace {

bool SlotHasHandles(const DeviceSlot& slot) {
  return slot.fileHandle != kInvalidHandle && slot.winUsbHandle != kInvalidHandle;
}

uint32_t ReadWithTimeout(uint8_t slotIndex, uint32_t timeoutMs) {
  DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (!SlotHasHandles(slot)) return 0;
  ExchangeBuffer& buffer = *slot.buffer;
  const auto length = static_cast<uint32_t>(buffer.readLength);
  std::memset(buffer.response, 0, length);
  return TimedPipeRead(slot, slot.inPipe, buffer.response, length, timeoutMs).count;
}

}  // namespace

uint16_t SendRequest(uint8_t slotIndex) {
  DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (!SlotHasHandles(slot)) return 0;
  ExchangeBuffer& buffer = *slot.buffer;
  Platform& platform = CurrentPlatform();

  // A read still pending on the response pipe ends before the new request.
  platform.AbortPipe(slot.winUsbHandle, slot.inPipe);
  Overlapped overlapped;
  overlapped.event = platform.CreateEvent(true, false);
  if (overlapped.event == kInvalidHandle) return 0;
  platform.ResetEvent(overlapped.event);
  uint32_t count = 0;

  uint16_t result = 0;
  if (platform.WritePipe(slot.winUsbHandle, slot.outPipe, buffer.request,
                         static_cast<uint32_t>(buffer.writeLength), &count, &overlapped)) {
    result = static_cast<uint16_t>(count);
  } else {
    switch (platform.LastError()) {
      case IoError::BadBuffer:
        break;
      case IoError::Pending:
        if (platform.WaitForEvent(overlapped.event, static_cast<uint32_t>(buffer.timeoutMs)) ==
            WaitResult::Signalled) {
          if (platform.GetOverlappedResult(slot.fileHandle, &overlapped, &count, true)) {
            result = static_cast<uint16_t>(count);
          }
        } else {
          platform.AbortPipe(slot.winUsbHandle, slot.outPipe);
          platform.CancelIo(slot.fileHandle);
          platform.GetOverlappedResult(slot.fileHandle, &overlapped, &count, true);
        }
        break;
      default:
        platform.AbortPipe(slot.winUsbHandle, slot.outPipe);
        break;
    }
  }
  platform.CloseEvent(overlapped.event);
  return result;
}

uint32_t ReadResponse(uint8_t slotIndex) { return ReadWithTimeout(slotIndex, kFixedReadTimeoutMs); }

uint32_t ReadResponseTimed(uint8_t slotIndex) {
  return ReadWithTimeout(slotIndex, static_cast<uint32_t>(deviceTable.slots[slotIndex].buffer->timeoutMs));
}

}  // namespace korvane
