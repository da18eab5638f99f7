// SPDX-License-Identifier: MIT
// The exchange of the Zent queries: the request already built in the slot's
// request area goes out and the answer is read with the fixed 5,000 ms wait.
#pragma once

#include "core/device_table.h"
#include "core/status_code.h"

namespace korvane {

enum class ZentStatusByte : bool { Ignored, Examined };

// 6 when the write or the read moves nothing. With ZentStatusByte::Examined
// a nonzero response byte 4 (the device's status) is the result.
StatusCode ExchangeZentQuery(DeviceSlot& slot, ZentStatusByte statusByte);

}  // namespace korvane
