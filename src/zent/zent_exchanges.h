// SPDX-License-Identifier: MIT
// The exchanges of the bootloader and configuration requests, on the given slot,
// after one of the builders has filled the request area.
#pragma once

#include "core/device_table.h"
#include "core/status_code.h"

namespace korvane {

// Send, then read with the fixed 5,000 ms wait. 6 when either moves
// nothing; else 0 when response byte 3 is 0, and 6 when it is not.
StatusCode ShortFormExchange(DeviceSlot& slot);

// Send and read as the short form does. 6 when either moves nothing. On
// device type 1 the result is response byte 4 unchanged (0 = accepted).
// On every other type the result is 0 once the write and the read moved
// bytes: those devices keep something in byte 3, but what it means is not
// known, so it is not judged.
StatusCode LongFormStatusExchange(DeviceSlot& slot);

// Send without reading an answer: 0 when the write moved bytes, else 6.
StatusCode SendOnly(DeviceSlot& slot);

}  // namespace korvane
