// Finding a device again after it restarted into new firmware: it leaves the
// bus and comes back, often under a new interface path, after a while that
// the device decides.
#pragma once

#include <cstdint>

namespace korvane {

// How long the worker waits for the device to come back, and how often it
// looks for it meanwhile.
inline constexpr uint32_t kDeviceReturnWaitMs = 10000;
inline constexpr uint32_t kDeviceReturnRescanMs = 100;

// Closes slot 0, then scans every 100 ms, for up to 10 s, until a device is
// open in slot 0; then refreshes the device list (once). True when slot 0
// then holds a device of `deviceType`, the type that restarted: only such a
// device is sent the request that follows the restart.
bool ReopenAfterRestart(uint8_t deviceType);

}  // namespace korvane
