// SPDX-License-Identifier: MIT
// Readiness, the open device's record, and closing it.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"
#include "korvane.h"

namespace korvane {

// Whether an update job holds the device, as the caller knows it. While a
// job is held its worker has transfers on the open handles: nothing here
// frees them.
enum class JobHold : uint8_t { Free, Held };

// Readiness of the device in `slot` (0 for none), scanning the table of
// `library` for one when the slot is free; sets the library's link speed.
uint8_t DeviceIsReady(LibraryState& library, DeviceSlot& slot, JobHold hold);
StatusCode GetConnected(LibraryState& library, DeviceSlot& slot, DeviceListEntry* record, JobHold hold);
// Does nothing while an update job is held.
void CloseDevice(DeviceSlot& slot, JobHold hold);
// CloseDevice's work without the held-job test: for the update worker,
// whose own job holds the device until the worker has ended.
void CloseSlot(DeviceSlot& slot);

}  // namespace korvane
