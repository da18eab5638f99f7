// SPDX-License-Identifier: MIT
// One overlapped transfer on one pipe of a slot's device, waited for with a
// time-out: the pattern behind the timed transfers, also used by callers
// that move their bytes straight on a pipe (the acknowledged block
// transfers). Each returns the number of bytes moved, 0 on any failure.
#pragma once

#include <cstdint>

#include "core/device_table.h"

namespace korvane {

// Writes `length` bytes from `bytes` on `pipe`. A write still pending after
// `timeoutMs` is aborted and cancelled, and gives 0.
uint32_t TimedPipeWrite(const DeviceSlot& slot, uint8_t pipe, const uint8_t* bytes, uint32_t length,
                        uint32_t timeoutMs);

// How a timed read ended, for callers that treat the cases apart.
enum class PipeReadEnd : uint8_t {
  Completed,   // the read finished within the time-out (or at once)
  TimedOut,    // nothing finished in time: the pipe was aborted
  DeviceGone,  // the read could not start because the device has gone
  Failed,      // the read could not start, or finished with an error
};

// Reads up to `length` bytes from `pipe` into `into` (which is not cleared
// first). A read still pending after `timeoutMs` is aborted; an answer that
// completed just before the abort is still delivered (end TimedOut with a
// nonzero count). A device that has gone clears the slot's `present` byte.
// A read (or write) that fails on a stalled endpoint clears the stall once
// and gives 0, so the next transfer on the pipe works.
uint32_t TimedPipeRead(DeviceSlot& slot, uint8_t pipe, uint8_t* into, uint32_t length,
                       uint32_t timeoutMs, PipeReadEnd* end = nullptr);

}  // namespace korvane
