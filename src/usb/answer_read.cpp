// SPDX-License-Identifier: MIT
#include "usb/answer_read.h"

#include <algorithm>

#include "core/device_table.h"

namespace korvane {

namespace {

// The read's size: whole packets, within the response area (a longer read
// is the caller's own).
uint32_t WholePacketsFor(uint32_t length) {
  if (length >= kExchangeAreaSize) return length;
  const uint32_t rounded = (length + kWholePacketsUnit - 1) / kWholePacketsUnit * kWholePacketsUnit;
  return std::min<uint32_t>(rounded, kExchangeAreaSize);
}

// Reads what follows of a transfer that filled its read with whole packets,
// until a short packet ends it or nothing more comes; at most the size of
// the response area more.
void DropRestOfTransfer(DeviceSlot& slot, uint8_t pipe) {
  uint8_t rest[kWholePacketsUnit];
  for (uint32_t dropped = 0; dropped < kExchangeAreaSize; dropped += kWholePacketsUnit) {
    if (TimedPipeRead(slot, pipe, rest, kWholePacketsUnit, kRestOfAnswerMs) < kWholePacketsUnit) return;
  }
}

}  // namespace

uint32_t TimedAnswerRead(DeviceSlot& slot, uint32_t length, uint32_t timeoutMs, PipeReadEnd* end) {
  const uint32_t readSize = WholePacketsFor(length);
  const uint32_t received = TimedPipeRead(slot, slot.inPipe, slot.buffer->response, readSize, timeoutMs, end);
  if (received <= length) return received;
  if (received == readSize) DropRestOfTransfer(slot, slot.inPipe);
  return length;
}

}  // namespace korvane
