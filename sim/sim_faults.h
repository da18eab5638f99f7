// SPDX-License-Identifier: MIT
// Faults that the simulated bus injects on chosen transfers, and the record
// of what crossed the bus.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane::sim {

enum class FaultKind : uint8_t {
  StartFailsDeviceGone,  // the start fails: the device has gone
  StartFailsBadBuffer,   // the start fails: unusable buffer
  StartFailsOther,       // the start fails with another error
  NeverCompletes,        // stays pending until aborted or cancelled
  Delay,                 // completes `delayMs` later than it would have
  Short,                 // moves only the first `length` bytes
  LandsAtAbort,          // stays pending; an abort completes it with its data
  Unplug,                // the device is unplugged `delayMs` after the start
  CompletesAtOnce,       // the start reports completion at once
  FailsOnCompletion,     // completes with an error and no data
  Rewrite,               // IN data: byte `offset` is replaced by `value`
  Stall,                 // the endpoint halts: this transfer and every later one on it
                         // fail as stalled until the pipe is reset
  StallThenUnplug,       // this transfer stalls, and the device leaves the bus right after,
                         // before the host can clear the halt
  AbortFails,            // stays pending, and an abort of its pipe fails while it runs:
                         // only a cancel of the transfer (or of the thread's I/O) ends it
  Longer,                // IN data: the answer carries `length` more bytes (0xEE) than the
                         // device meant; what the read does not take stays for the next read
};

struct Fault {
  FaultKind kind;
  uint32_t delayMs = 0;
  uint32_t length = 0;
  uint32_t offset = 0;
  uint8_t value = 0;
};

enum class RecordKind : uint8_t { Write, Read, Abort, CancelIo, CancelTransfer, Flush, ResetPipe };

enum class TransferOutcome : uint8_t { Completed, Failed, Aborted, StartFailed, Pending };

// One platform call on a pipe: a transfer (with the bytes it moved, as the
// device saw them), an abort or a cancel.
struct TransferRecord {
  RecordKind kind;
  uint8_t endpoint;
  uint64_t startMs;
  uint64_t endMs;
  uint32_t requested;
  TransferOutcome outcome;
  std::vector<uint8_t> bytes;
};

}  // namespace korvane::sim
