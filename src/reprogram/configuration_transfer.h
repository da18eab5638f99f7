// SPDX-License-Identifier: MIT
// The device's configuration in both directions: a configuration file sent
// in acknowledged blocks, and the device's configuration read back into a
// file in chunks of 200 bytes.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane {

// Sends the file at `path`. 0 when every frame was acknowledged, 1 otherwise
// (also for a file refused before anything is sent). `*result` receives
// bytes 5-6 of the response area after the end frame's answer was read,
// whether or not that read succeeded; it is untouched when the transfer
// stopped before.
StatusCode SendConfigurationFile(LibraryState& library, DeviceSlot& slot, const char* path, uint16_t* result);

// Writes the device's configuration to a new file at `path`: 7 no device,
// 6 size unknown or 0 (file untouched) or a chunk exchange failed (file
// keeps what arrived), 10 the file cannot be created or written, 0 done.
StatusCode ReadConfigurationToFile(LibraryState& library, DeviceSlot& slot, const char* path);

}  // namespace korvane
