// Reaching a device again after it restarted into new firmware: it leaves
// the bus and comes back, often under a new interface path, after a while
// that the device decides.
#pragma once

#include <cstdint>

#include "core/status_code.h"

namespace korvane {

// How long the worker waits for the device to come back, and how often it
// looks for it meanwhile.
inline constexpr uint32_t kDeviceReturnWaitMs = 10000;
inline constexpr uint32_t kDeviceReturnRescanMs = 100;

// Closes slot 0, then scans every 100 ms, for up to 10 s, until a device is
// open in slot 0, and refreshes the device list. A device of `deviceType`
// (the type that restarted) is then sent its request through `send`; a
// device of another type is sent nothing. A send that fails means the
// device found was still the one leaving: it is closed and the wait goes on.
// True when the request went out.
bool SendAfterRestart(uint8_t deviceType, StatusCode (*send)());

}  // namespace korvane
