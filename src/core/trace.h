// SPDX-License-Identifier: MIT
// Why a transfer moved no bytes, or an operation gave status 6, 1 or 10:
// one line on standard error for each, when KORVANE_DEBUG is set (read at
// every line, so a host can turn it on while it runs). Off, nothing is
// written and nothing else changes; the debugger texts stay as they are.
#pragma once

#include <cstdint>

#include "core/status_code.h"
#include "platform/platform.h"

namespace korvane {

bool TraceOn();

// The error kind in words, for the `why` of a transfer that failed.
const char* IoErrorText(IoError error);

// How long a transfer waited before it gave 0 bytes.
struct Waited {
  uint32_t ms = 0;         // 0: it ended at once
  bool withinMs = false;   // it ended by itself before the time-out of `ms`
};
inline Waited AtOnce() { return {}; }
inline Waited For(uint32_t ms) { return {ms, false}; }
inline Waited Within(uint32_t timeoutMs) { return {timeoutMs, true}; }

// A transfer on `pipe` that gave 0 bytes at `where`, and why; gives the 0
// back, so the failure site stays one line:
//   return TraceNoBytes("TimedPipeRead", pipe, "timed out, aborted", For(5000));
//   korvane trace: TimedPipeRead: pipe 0x81: 0 bytes: timed out, aborted (waited 5000 ms)
uint32_t TraceNoBytes(const char* where, uint8_t pipe, const char* why, Waited waited);

// A failure status decided at `where`, and why; gives `status` back, so the
// failure site stays one line:
//   return TraceFailure("log download", StatusCode::NoAnswer, "the device fell silent");
//   korvane trace: log download: status 6: the device fell silent
StatusCode TraceFailure(const char* where, StatusCode status, const char* why);

// The same for the exchange of one command of a device family:
//   korvane trace: Mx command 19: status 6: no answer came
StatusCode TraceCommandFailure(const char* family, uint16_t code, StatusCode status, const char* why);

// A stream read (the log download) that ended before all its bytes came.
//   korvane trace: ReadStream: pipe 0x83: 0 bytes: no data, stream ended after 1024 of 2048 bytes (waited 5000 ms)
void TraceStreamEnd(uint8_t pipe, const char* why, uint32_t received, uint32_t total, Waited waited);

}  // namespace korvane
