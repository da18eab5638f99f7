// SPDX-License-Identifier: MIT
// The live-data stream: started and stopped by sequenced commands, fetched
// one 512-byte block at a time straight from the data pipe (0x83).
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane::mx {

inline constexpr uint32_t kLiveBlockSize = 512;

StatusCode StartLiveStream(LibraryState& library, DeviceSlot& slot, uint8_t selector);
// 0 once the stop exchange succeeded, whatever the drain found.
StatusCode StopLiveStream(LibraryState& library, DeviceSlot& slot, uint8_t selector);
// One block into `block` (512 bytes), waiting up to the end of the next
// whole calendar second.
StatusCode FetchLiveBlock(DeviceSlot& slot, uint8_t* block);
// Reads and drops one pending block, waiting up to two whole seconds.
StatusCode ClearLiveData(DeviceSlot& slot);

}  // namespace korvane::mx
