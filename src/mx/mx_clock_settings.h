// SPDX-License-Identifier: MIT
// The logger's real-time clock, its 128 hardware-settings bytes and its
// EEPROM pages. The library passes every settings byte through unread.
#pragma once

#include <cstdint>

#include "core/status_code.h"

namespace korvane::mx {

StatusCode ReadDeviceTime(uint32_t* unixTime);
// The device time itself; 0 when the exchange fails.
uint32_t DeviceTimeOrZero();
StatusCode WriteDeviceTime(uint32_t unixTime);

StatusCode ReadHwSettings(uint8_t* settings /* 128 bytes */);
StatusCode WriteHwSettings(uint8_t parameter1, uint8_t parameter2, uint8_t count,
                           const uint8_t* settings);
// 0, or the device's status when it answers with the 8-byte status frame.
StatusCode ReadEepromPageFormat(uint8_t page, uint8_t* format /* 64 bytes */);
// The device's status byte.
StatusCode StoreEepromHwSettings(uint8_t parameter1, uint8_t parameter2);

}  // namespace korvane::mx
