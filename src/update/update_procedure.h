// SPDX-License-Identifier: MIT
// What a reprogramming procedure plugs into the update worker: its texts,
// its block size, its requests, its progress arithmetic and what it does
// with the device once the job has been released.
#pragma once

#include <cstdint>
#include <span>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane {

// The worker's block buffer: no procedure sends more per block.
inline constexpr uint16_t kUpdateBlockBufferSize = 16384;

// Progress of one job. `value` is what the callback receives; the other
// fields are the procedure's own bookkeeping.
struct UpdateProgress {
  uint8_t value = 0;
  uint32_t step = 0;           // gateway: added per accepted block
  uint32_t blocksPerStep = 0;  // logger: blocks between two raises
  uint32_t stepCounter = 0;    // logger: blocks since the last raise
};

struct UpdateProcedure {
  const char* startText;              // log line 3, before the time
  const char* preparationFailedLine;  // written when Prepare fails
  // Each step works on the job's slot. Bytes per block, decided once when
  // the worker starts.
  uint16_t (*BlockSize)(const DeviceSlot& slot);
  void (*StartProgress)(uint32_t imageSize, UpdateProgress& progress);
  // 0 when the device is ready for the blocks.
  StatusCode (*Prepare)(DeviceSlot& slot, uint32_t imageSize);
  // 0 when the device accepted the block.
  StatusCode (*SendBlock)(DeviceSlot& slot, std::span<const uint8_t> block);
  // After an accepted block that does not complete the image; the value
  // stays below 100, which only the completing block reports.
  void (*AdvanceProgress)(UpdateProgress& progress);
  // Runs after the job has been released and both files are closed.
  // `prepared`: the preparation step succeeded; `succeeded`: every byte of
  // the image was accepted. It may close the slot and wait for the device
  // to come back, hence the library state.
  void (*Epilogue)(LibraryState& library, DeviceSlot& slot, bool prepared, bool succeeded);
};

// The worker routine shared by both procedures, on the job of `library`;
// returns 0.
uint32_t RunUpdateWorker(LibraryState& library, const UpdateProcedure& procedure);

}  // namespace korvane
