// One overlapped read of a pipe, waited for with a time-out and aborted when
// it does not finish in time. The response reads and the log download share it.
#pragma once

#include <cstdint>

#include "core/device_table.h"

namespace korvane {

enum class PipeReadEnd : uint8_t {
  Completed,   // the read finished within the time-out (or at once)
  TimedOut,    // nothing finished in time: the pipe was aborted
  DeviceGone,  // the read could not start because the device has gone
  Failed,      // the read could not start, or finished with an error
};

struct PipeReadResult {
  uint32_t count = 0;  // bytes delivered into the buffer
  PipeReadEnd end = PipeReadEnd::Failed;
};

// Reads up to `length` bytes from `pipe` of `slot` into `buffer`, waiting at
// most `timeoutMs`. A read that completes just before the abort of a
// time-out still delivers its bytes (end TimedOut, count > 0). A start that
// fails because the device has gone clears the slot's `present` byte. The
// slot must hold open handles.
PipeReadResult TimedPipeRead(DeviceSlot& slot, uint8_t pipe, uint8_t* buffer, uint32_t length,
                             uint32_t timeoutMs);

}  // namespace korvane
