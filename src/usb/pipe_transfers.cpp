// SPDX-License-Identifier: MIT
#include "usb/pipe_transfers.h"

#include <cstring>

#include "core/device_table.h"
#include "usb/answer_read.h"
#include "usb/timed_pipe_io.h"

namespace korvane {

namespace {

// Carries one request and its answer between a slot's exchange buffer and its two pipes.
// SendRequest clears the in pipe and then writes the request; both ReadResponse variants feed
// ReadResponseWithin, which fills the response and repeats empty reads. Lengths and time limits
// come from the buffer, so callers set them beforehand.
bool SlotHasHandles(const DeviceSlot& slot) {
  return slot.fileHandle != FileHandle::Invalid && slot.usbHandle != UsbHandle::Invalid;
}

}  // namespace

uint32_t ReadResponseWithin(DeviceSlot& slot, uint32_t timeoutMs, uint64_t startMs, ReadExtent extent) {
  if (!SlotHasHandles(slot)) return 0;
  ExchangeBuffer& buffer = *slot.buffer;
  const auto length = static_cast<uint32_t>(buffer.readLength);
  // Clears just the part about to be read, so a short or failed read leaves no earlier bytes
  // there.
  std::memset(buffer.response, 0, length);
  Platform& platform = CurrentPlatform();
  uint32_t left = timeoutMs;
  for (;;) {
    PipeReadEnd end = PipeReadEnd::Failed;
    const uint32_t received = extent == ReadExtent::WholeAnswer
                                  ? TimedAnswerRead(slot, length, left, &end)
                                  : TimedPipeRead(slot, slot.inPipe, buffer.response, length, left, &end);
    // A zero-length request also returns here; otherwise its empty completions would repeat until
    // the time limit.
    if (received != 0 || end != PipeReadEnd::Completed || length == 0) return received;
    const uint64_t waited = platform.MonotonicMs() - startMs;
    // Checking first keeps the subtraction below from wrapping: with a limit of 5000 and 1200 ms
    // gone, 3800 remain.
    if (waited >= timeoutMs) return 0;
    left = static_cast<uint32_t>(timeoutMs - waited);
  }
}

uint16_t SendRequest(DeviceSlot& slot) {
  if (!SlotHasHandles(slot)) return 0;
  ExchangeBuffer& buffer = *slot.buffer;

  // A read still pending on the response pipe ends before the new request,
  // and bytes kept from an earlier, longer answer go with it: the new
  // answer must start the next read.
  Platform& platform = CurrentPlatform();
  platform.AbortPipe(slot.usbHandle, slot.inPipe);
  DiscardKeptResponse(slot);
  return static_cast<uint16_t>(TimedPipeWrite(slot, slot.outPipe, buffer.request,
                                              static_cast<uint32_t>(buffer.writeLength),
                                              static_cast<uint32_t>(buffer.timeoutMs)));
}

void DiscardKeptResponse(const DeviceSlot& slot) {
  if (SlotHasHandles(slot)) CurrentPlatform().FlushPipe(slot.usbHandle, slot.inPipe);
}

uint32_t ReadResponse(DeviceSlot& slot) {
  return ReadResponseWithin(slot, kFixedReadTimeoutMs, CurrentPlatform().MonotonicMs());
}

// The slot's buffer must exist even without open handles, because its time limit is read before
// they are checked.
uint32_t ReadResponseTimed(DeviceSlot& slot) {
  return ReadResponseWithin(slot, static_cast<uint32_t>(slot.buffer->timeoutMs),
                            CurrentPlatform().MonotonicMs());
}

}  // namespace korvane
