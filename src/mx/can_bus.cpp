// SPDX-License-Identifier: MIT
#include "mx/can_bus.h"

#include <cstddef>
#include <cstring>

#include "core/byte_order.h"
#include "core/library_state.h"
#include "core/trace.h"
#include "core/millisecond_clock.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"
#include "platform/platform.h"

namespace korvane::mx {

namespace {

// Byte positions inside the 79-byte record (caller pointers may be
// unaligned, so the record is read and written as bytes).
constexpr std::size_t kSelector = 0;
constexpr std::size_t kAttributes = 1;
constexpr std::size_t kLength = 2;
constexpr std::size_t kIdentifier = 3;
constexpr std::size_t kTime = 7;
constexpr std::size_t kWaitTime = 11;
constexpr std::size_t kData = 15;
constexpr std::size_t kRecordSize = 79;
static_assert(sizeof(CanMessage) == kRecordSize);
static_assert(offsetof(CanMessage, identifier) == kIdentifier);
static_assert(offsetof(CanMessage, time) == kTime);
static_assert(offsetof(CanMessage, waitTime) == kWaitTime);
static_assert(offsetof(CanMessage, data) == kData);

// What every sent message carries, whatever the caller put there.
constexpr uint32_t kSentIdentifier = 0x7E0;
constexpr uint32_t kSentTime = 2000;
// The device's message head: selector, attributes, length, identifier, time.
constexpr std::size_t kDeviceHead = 11;

// Positions in the receive answer: count, then the message in the device's
// layout from byte 7, its data from byte 18.
constexpr std::size_t kRxCount = 5;
constexpr std::size_t kRxMessage = 7;
constexpr std::size_t kRxTime = 14;
constexpr std::size_t kRxData = 18;

uint8_t* Bytes(CanMessage* message) { return reinterpret_cast<uint8_t*>(message); }

}  // namespace

StatusCode OpenCanBus(LibraryState& library, DeviceSlot& slot, uint32_t parameter1, uint32_t parameter2, uint32_t parameter3,
                      uint32_t parameter4) {
  uint8_t payload[16];
  PutLe32(payload, parameter1);
  PutLe32(payload + 4, parameter2);
  PutLe32(payload + 8, parameter3);
  PutLe32(payload + 12, parameter4);
  return MxExchange(library, slot, kInitBus, payload);
}

StatusCode CloseCanBus(LibraryState& library, DeviceSlot& slot) { return MxExchange(library, slot, kDeInitBus, {}); }

StatusCode SendCanMessage(LibraryState& library, DeviceSlot& slot, CanMessage* message) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  uint8_t* record = Bytes(message);
  const uint8_t length = record[kLength];
  if (length > kCanMaxData) {  // would read past the record
    return TraceFailure("CAN send", StatusCode::NoAnswer, "the message's length is over 64; nothing was sent");
  }

  PutLe32(record + kIdentifier, kSentIdentifier);
  PutLe32(record + kTime, kSentTime);
  uint8_t* payload = slot.buffer->request + kMxHeaderSize;  // written in place
  payload[0] = record[kSelector];
  payload[1] = record[kAttributes];
  payload[2] = length;
  std::memcpy(payload + 3, record + kIdentifier, 8);  // identifier and time
  std::memcpy(payload + kDeviceHead, record + kData, length);
  const StatusCode status = MxExchange(library, slot, kCanTx, {payload, kDeviceHead + length});
  if (status != StatusCode::Success) return status;
  std::memcpy(record + kTime, slot.buffer->response + 6, 4);
  return status;
}

StatusCode ReceiveCanMessage(LibraryState& library, DeviceSlot& slot, uint16_t* count, CanMessage* message) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  uint8_t* record = Bytes(message);
  const uint32_t waitTime = GetLe32(record + kWaitTime);
  uint8_t payload[5];
  payload[0] = record[kSelector];
  PutLe32(payload + 1, waitTime);
  const uint8_t sequence = MxPrepareRequest(library, slot, kCanRx, payload);

  const uint32_t start = MillisecondClock();
  const uint8_t* answer = slot.buffer->response;
  std::memset(slot.buffer->response, 0, 64);
  std::memset(record, 0, kRecordSize);
  for (;;) {
    // The very same frame, sequence byte included, in every attempt.
    const uint32_t attemptStart = MillisecondClock();
    const StatusCode attempt = MxTransact(library, slot, kCanRx, sequence);
    if (attempt == StatusCode::Success) {
      const uint16_t received = GetLe16(answer + kRxCount);
      if (received == 1) {
        const uint16_t one = 1;
        std::memcpy(count, &one, sizeof one);
        // The head as it lies (waitTime takes the first four data bytes),
        // then all 64 data bytes from where the device's layout has them:
        // it has no waitTime, so they start at byte 18.
        std::memcpy(record, answer + kRxMessage, kRecordSize);
        std::memcpy(record + kData, answer + kRxData, kCanMaxData);
        std::memcpy(record + kTime, answer + kRxTime, 4);
      }
      if (received != 0) return StatusCode::Success;
    } else if (MillisecondClock() == attemptStart) {
      // An attempt that failed at once (the device has gone, say) is not
      // repeated in a busy loop: the next one waits a millisecond.
      CurrentPlatform().Sleep(1);
    }
    if (static_cast<uint32_t>(MillisecondClock() - start) > waitTime) {
      return TraceFailure("CAN receive", StatusCode::NoAnswer, "no message came within the wait time");
    }
  }
}

}  // namespace korvane::mx
