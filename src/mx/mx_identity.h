// SPDX-License-Identifier: MIT
// Who the logger is: firmware version, serial number, logger information,
// the configuration it holds and its memory card. One exchange each; the
// answer's fields are copied byte for byte into the caller's memory.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane::mx {

StatusCode ReadFirmwareVersion(LibraryState& library, DeviceSlot& slot, uint16_t* version1, uint8_t* version2, uint8_t* version3,
                               uint8_t* version4);
StatusCode ReadSerialNumber(LibraryState& library, DeviceSlot& slot, uint8_t* serial /* 128 bytes */);
StatusCode WriteSerialNumber(LibraryState& library, DeviceSlot& slot, uint8_t count, const uint8_t* serial);
StatusCode ReadLoggerInfo(LibraryState& library, DeviceSlot& slot, uint8_t* info1, uint32_t* info2);
StatusCode ReadConfigInfo(LibraryState& library, DeviceSlot& slot, uint8_t* guid /* 16 bytes */, uint32_t* configSize);
StatusCode ReadMemoryCardInfo(LibraryState& library, DeviceSlot& slot, uint8_t* info /* 17 bytes */);

}  // namespace korvane::mx
