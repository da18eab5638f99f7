// SPDX-License-Identifier: MIT
// The logger's real-time clock, its 128 hardware-settings bytes and its
// EEPROM pages. The library passes every settings byte through unread.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane::mx {

StatusCode ReadDeviceTime(LibraryState& library, DeviceSlot& slot, uint32_t* unixTime);
// The device time itself; 0 when the exchange fails.
uint32_t DeviceTimeOrZero(LibraryState& library, DeviceSlot& slot);
StatusCode WriteDeviceTime(LibraryState& library, DeviceSlot& slot, uint32_t unixTime);

StatusCode ReadHwSettings(LibraryState& library, DeviceSlot& slot, uint8_t* settings /* 128 bytes */);
StatusCode WriteHwSettings(LibraryState& library, DeviceSlot& slot, uint8_t parameter1, uint8_t parameter2, uint8_t count,
                           const uint8_t* settings);
// 0, or the device's status when it answers with the 8-byte status frame.
StatusCode ReadEepromPageFormat(LibraryState& library, DeviceSlot& slot, uint8_t page, uint8_t* format /* 64 bytes */);
// The device's status byte.
StatusCode StoreEepromHwSettings(LibraryState& library, DeviceSlot& slot, uint8_t parameter1, uint8_t parameter2);

}  // namespace korvane::mx
