// SPDX-License-Identifier: MIT
// Firmware reflash over the sequenced command frame: the whole 524,288-byte
// image (the file, padded with zeros) in acknowledged blocks.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane {

// The file at `path` with the shared sequence counter and the link's block
// size. 0 when every frame was acknowledged, 1 otherwise (also for a file
// that is refused before anything is sent).
StatusCode ReflashFromFile(LibraryState& library, DeviceSlot& slot, const char* path);

// The fixed firmware file with the direct-transfer counter and blocks of
// 490 bytes on every link. 1 when the end frame was acknowledged, else 0.
uint16_t ReflashFromFixedPath(LibraryState& library, DeviceSlot& slot);

}  // namespace korvane
