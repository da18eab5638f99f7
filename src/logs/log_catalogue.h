// SPDX-License-Identifier: MIT
// The catalogue of the logs on the SD card and its partitions: counts,
// information records, the current sector, formatting. Each operation is one
// exchange of the sequenced command frame; outputs are written byte for byte
// (the caller's variables may be unaligned) and only on success.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane::logs {

inline constexpr int kLogBlock16Size = 16;
inline constexpr int kLogBlock255Size = 255;

// Where the nine fields of one log information record go.
struct LogInfoOutputs {
  uint32_t* value1;
  uint32_t* value2;
  uint32_t* value3;
  uint32_t* value4;
  uint32_t* value5;
  uint32_t* value6;
  uint32_t* value7;
  uint8_t* block16;   // 16 bytes
  uint8_t* block255;  // 255 bytes
};

StatusCode ReadSdLogCount(LibraryState& library, DeviceSlot& slot, uint16_t* count);
// The count itself; 0 when the exchange fails.
uint16_t SdLogCountOrZero(LibraryState& library, DeviceSlot& slot);
StatusCode ReadSdLogInfo(LibraryState& library, DeviceSlot& slot, uint16_t index, const LogInfoOutputs& outputs);

StatusCode ReadPartitionLogCount(LibraryState& library, DeviceSlot& slot, uint8_t partition, uint16_t* count);
uint16_t PartitionLogCountOrZero(LibraryState& library, DeviceSlot& slot, uint8_t partition);
StatusCode ReadPartitionLogInfo(LibraryState& library, DeviceSlot& slot, uint8_t partition, uint16_t index, const LogInfoOutputs& outputs);

StatusCode ReadSdCurrentSector(LibraryState& library, DeviceSlot& slot, uint32_t* sector);
StatusCode FormatSd(LibraryState& library, DeviceSlot& slot, uint16_t argument, uint16_t* result);
StatusCode FormatSdPartitions(LibraryState& library, DeviceSlot& slot, uint16_t argument, uint8_t count, const uint8_t* layout,
                              uint16_t* result);

}  // namespace korvane::logs
