// SPDX-License-Identifier: MIT
#include "logs/log_catalogue.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/library_state.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"

namespace korvane::logs {

namespace {

// Positions in the answer frame.
constexpr int kAnswerValue = kMxHeaderSize;
constexpr int kLogInfoValues = kMxHeaderSize;  // seven 32-bit values
// With the 5-byte header this is 5 + 7 * 4 = 33. The 255-byte block then starts at 33 + 16 = 49,
// and 302 - 49 leaves 253 of its bytes in the answer.
constexpr int kLogInfoBlock16 = kLogInfoValues + 7 * 4;
constexpr int kLogInfoBlock255 = kLogInfoBlock16 + kLogBlock16Size;
// The 302-byte answer ends two bytes short of the 255-byte block.
constexpr int kLogInfoBytesInAnswer = 302 - kLogInfoBlock255;

// Points into the slot's shared buffer, so values must be copied out before the slot is used for
// another exchange.
const uint8_t* Answer(DeviceSlot& slot) { return slot.buffer->response; }

// A plain assignment through the pointer would need it aligned to the value's size; memcpy makes
// no such demand.
void StoreU16(uint16_t* to, uint16_t value) { std::memcpy(to, &value, sizeof value); }
void StoreU32(uint32_t* to, uint32_t value) { std::memcpy(to, &value, sizeof value); }

// Counts and format results: one 16-bit value at the start of the payload.
StatusCode ExchangeForU16(LibraryState& library, DeviceSlot& slot, const MxCommand& command, std::span<const uint8_t> payload, uint16_t* value) {
  const StatusCode status = MxExchange(library, slot, command, payload);
  // On failure the output keeps its old value, which the two OrZero functions rely on.
  if (status == StatusCode::Success) StoreU16(value, GetLe16(Answer(slot) + kAnswerValue));
  return status;
}

// Copies the record in answer order, each field to its own output.
void CopyLogInfo(DeviceSlot& slot, const LogInfoOutputs& outputs) {
  const uint8_t* values = Answer(slot) + kLogInfoValues;
  uint32_t* const byField[7] = {outputs.value1, outputs.value2, outputs.value3, outputs.value4,
                                outputs.value5, outputs.value6, outputs.value7};
  // The bytes are copied raw, without the GetLe32 step used for the current sector, so the values
  // come out right only where the host is little-endian too.
  for (int field = 0; field < 7; ++field) std::memcpy(byField[field], values + 4 * field, 4);
  std::memcpy(outputs.block16, Answer(slot) + kLogInfoBlock16, kLogBlock16Size);
  std::memcpy(outputs.block255, Answer(slot) + kLogInfoBlock255, kLogInfoBytesInAnswer);
  // Beyond the bytes read: zero, not what an earlier command left there.
  std::memset(outputs.block255 + kLogInfoBytesInAnswer, 0, kLogBlock255Size - kLogInfoBytesInAnswer);
}

StatusCode ReadLogInfo(LibraryState& library, DeviceSlot& slot, const MxCommand& command, std::span<const uint8_t> payload,
                       const LogInfoOutputs& outputs) {
  const StatusCode status = MxExchange(library, slot, command, payload);
  if (status == StatusCode::Success) CopyLogInfo(slot, outputs);
  return status;
}

}  // namespace

StatusCode ReadSdLogCount(LibraryState& library, DeviceSlot& slot, uint16_t* count) { return ExchangeForU16(library, slot, mx::kSdLogCount, {}, count); }

// The count starts at 0 and a failed read leaves it alone, so a failure and an empty card look the
// same. Use ReadSdLogCount where the difference matters.
uint16_t SdLogCountOrZero(LibraryState& library, DeviceSlot& slot) {
  uint16_t count = 0;
  ReadSdLogCount(library, slot, &count);
  return count;
}

StatusCode ReadSdLogInfo(LibraryState& library, DeviceSlot& slot, uint16_t index, const LogInfoOutputs& outputs) {
  uint8_t payload[2];
  PutLe16(payload, index);
  return ReadLogInfo(library, slot, mx::kSdLogInfo, payload, outputs);
}

StatusCode ReadPartitionLogCount(LibraryState& library, DeviceSlot& slot, uint8_t partition, uint16_t* count) {
  const uint8_t payload[1] = {partition};
  return ExchangeForU16(library, slot, mx::kPartitionLogCount, payload, count);
}

uint16_t PartitionLogCountOrZero(LibraryState& library, DeviceSlot& slot, uint8_t partition) {
  uint16_t count = 0;
  ReadPartitionLogCount(library, slot, partition, &count);
  return count;
}

StatusCode ReadPartitionLogInfo(LibraryState& library, DeviceSlot& slot, uint8_t partition, uint16_t index, const LogInfoOutputs& outputs) {
  // The initializer sets the partition byte; the index follows it low byte first. Partition 2 with
  // index 300 goes out as 02 2C 01.
  uint8_t payload[3] = {partition};
  PutLe16(payload + 1, index);
  return ReadLogInfo(library, slot, mx::kPartitionLogInfo, payload, outputs);
}

StatusCode ReadSdCurrentSector(LibraryState& library, DeviceSlot& slot, uint32_t* sector) {
  const StatusCode status = MxExchange(library, slot, mx::kSdCurrentSector, {});
  if (status == StatusCode::Success) StoreU32(sector, GetLe32(Answer(slot) + kAnswerValue));
  return status;
}

// A successful status means only that the exchange worked. The device's own answer to the format
// command is the 16-bit result, so a caller has to look at both.
StatusCode FormatSd(LibraryState& library, DeviceSlot& slot, uint16_t argument, uint16_t* result) {
  uint8_t payload[2];
  PutLe16(payload, argument);
  return ExchangeForU16(library, slot, mx::kSdFormat, payload, result);
}

StatusCode FormatSdPartitions(LibraryState& library, DeviceSlot& slot, uint16_t argument, uint8_t count, const uint8_t* layout,
                              uint16_t* result) {
  // Argument, count, then the layout bytes as the caller gave them.
  uint8_t payload[3 + 255];
  // The count is one byte, so the 258-byte buffer holds even the longest layout.
  PutLe16(payload, argument);
  payload[2] = count;
  // With a count of 0 the layout pointer is never used, so it may be null then.
  if (count != 0) std::memcpy(payload + 3, layout, count);
  // Only the filled part is sent, as the rest of the buffer is uninitialised: a count of 4 gives 7
  // bytes.
  return ExchangeForU16(library, slot, mx::kPartitionFormat, std::span<const uint8_t>(payload, 3u + count), result);
}

}  // namespace korvane::logs
