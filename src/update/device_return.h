// SPDX-License-Identifier: MIT
// Reaching a device again after it restarted into new firmware: it leaves
// the bus and comes back, often under a new interface path, after a while
// that the device decides.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane {

// A device that resets stays on the bus a little after its last answer
// (up to some tens of milliseconds); it is watched every 10 ms until the
// system no longer lists it, for up to 2 s.
inline constexpr uint32_t kDeviceLeaveWaitMs = 2000;
inline constexpr uint32_t kDeviceLeavePollMs = 10;
// How long the worker then waits for the device to come back, and how often
// it looks for it meanwhile.
inline constexpr uint32_t kDeviceReturnWaitMs = 10000;
inline constexpr uint32_t kDeviceReturnRescanMs = 100;

// Waits until the device of `slot` (slot 0 of `library`) has left the bus
// (or 2 s have passed), then closes the slot and scans every 100 ms, for up
// to 10 s, until a device is open in it, and refreshes the device list. A device of the family of
// `deviceType` (the type that restarted: gateways 1 and 5, loggers 2 and 3)
// is then sent its request through `send`; a device of the other family is
// sent nothing. A send that fails means the device found was still the one
// leaving: it is closed and the wait goes on. True when the request went
// out.
bool SendAfterRestart(LibraryState& library, DeviceSlot& slot, uint8_t deviceType, StatusCode (*send)(DeviceSlot&));

}  // namespace korvane
