#include "usb/pipe_transfers.h"

#include <cstring>

#include "core/device_table.h"
#include "usb/timed_pipe_io.h"

namespace korvane {

namespace {

bool SlotHasHandles(const DeviceSlot& slot) {
  return slot.fileHandle != FileHandle::Invalid && slot.usbHandle != UsbHandle::Invalid;
}

uint32_t ReadWithTimeout(uint8_t slotIndex, uint32_t timeoutMs) {
  DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (!SlotHasHandles(slot)) return 0;
  ExchangeBuffer& buffer = *slot.buffer;
  const auto length = static_cast<uint32_t>(buffer.readLength);
  std::memset(buffer.response, 0, length);
  return TimedPipeRead(slotIndex, slot.inPipe, buffer.response, length, timeoutMs);
}

}  // namespace

uint16_t SendRequest(uint8_t slotIndex) {
  DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (!SlotHasHandles(slot)) return 0;
  ExchangeBuffer& buffer = *slot.buffer;

  // A read still pending on the response pipe ends before the new request,
  // and bytes kept from an earlier, longer answer go with it: the new
  // answer must start the next read.
  Platform& platform = CurrentPlatform();
  platform.AbortPipe(slot.usbHandle, slot.inPipe);
  DiscardKeptResponse(slotIndex);
  return static_cast<uint16_t>(TimedPipeWrite(slotIndex, slot.outPipe, buffer.request,
                                              static_cast<uint32_t>(buffer.writeLength),
                                              static_cast<uint32_t>(buffer.timeoutMs)));
}

void DiscardKeptResponse(uint8_t slotIndex) {
  const DeviceSlot& slot = deviceTable.slots[slotIndex];
  if (SlotHasHandles(slot)) CurrentPlatform().FlushPipe(slot.usbHandle, slot.inPipe);
}

uint32_t ReadResponse(uint8_t slotIndex) { return ReadWithTimeout(slotIndex, kFixedReadTimeoutMs); }

uint32_t ReadResponseTimed(uint8_t slotIndex) {
  return ReadWithTimeout(slotIndex, static_cast<uint32_t>(deviceTable.slots[slotIndex].buffer->timeoutMs));
}

}  // namespace korvane
