// SPDX-License-Identifier: MIT
// The logger as a CAN interface: open and close its bus, send one message,
// wait for one received message. The library keeps no bus state.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"
#include "korvane.h"

namespace korvane::mx {

// The longest data a CanMessage holds; a longer `length` is refused.
inline constexpr uint8_t kCanMaxData = 64;

StatusCode OpenCanBus(LibraryState& library, DeviceSlot& slot, uint32_t parameter1, uint32_t parameter2, uint32_t parameter3,
                      uint32_t parameter4);
StatusCode CloseCanBus(LibraryState& library, DeviceSlot& slot);
StatusCode SendCanMessage(LibraryState& library, DeviceSlot& slot, CanMessage* message);
StatusCode ReceiveCanMessage(LibraryState& library, DeviceSlot& slot, uint16_t* count, CanMessage* message);

}  // namespace korvane::mx
