// SPDX-License-Identifier: MIT
#include "core/trace.h"

#include <cstdio>
#include <cstdlib>

namespace korvane {

// Formats the trace lines and hands each failure value back, so a caller can trace and return in
// one statement. The writers ask TraceOn first, which looks at the environment on each call and
// counts the variable as set even when its value is empty. The end of a stream is put into words
// first and then goes through the zero-byte writer, so both share one line format.
bool TraceOn() { return std::getenv("KORVANE_DEBUG") != nullptr; }

// There is no default case, so a compiler that warns about unhandled enumerators can point at a
// new IoError.
const char* IoErrorText(IoError error) {
  switch (error) {
    case IoError::None:
      return "no error reported";
    case IoError::DeviceGone:
      return "the device has gone";
    case IoError::Pending:
      return "still pending";
    case IoError::BadBuffer:
      return "the buffer cannot be used";
    case IoError::Stalled:
      return "the endpoint has stalled";
    case IoError::Other:
      break;
  }
  return "the transfer failed";
}

// One write per line, so lines from several threads do not mix.
uint32_t TraceNoBytes(const char* where, uint8_t pipe, const char* why, Waited waited) {
  if (!TraceOn()) return 0;
  char wait[64];
  // Zero is tested before withinMs, so Within(0) also reads "at once".
  if (waited.ms == 0) {
    std::snprintf(wait, sizeof wait, "at once");
  } else {
    std::snprintf(wait, sizeof wait, waited.withinMs ? "within its time-out of %u ms" : "waited %u ms",
                  static_cast<unsigned>(waited.ms));
  }
  std::fprintf(stderr, "korvane trace: %s: pipe 0x%02X: 0 bytes: %s (%s)\n", where, static_cast<unsigned>(pipe),
               why, wait);
  return 0;
}

StatusCode TraceFailure(const char* where, StatusCode status, const char* why) {
  if (TraceOn()) {
    std::fprintf(stderr, "korvane trace: %s: status %u: %s\n", where, static_cast<unsigned>(ToByte(status)), why);
  }
  return status;
}

StatusCode TraceCommandFailure(const char* family, uint16_t code, StatusCode status, const char* why) {
  if (TraceOn()) {
    std::fprintf(stderr, "korvane trace: %s command %u: status %u: %s\n", family, static_cast<unsigned>(code),
                 static_cast<unsigned>(ToByte(status)), why);
  }
  return status;
}

void TraceStreamEnd(uint8_t pipe, const char* why, uint32_t received, uint32_t total, Waited waited) {
  if (!TraceOn()) return;
  // A longer text is cut at 159 characters, as snprintf keeps room for the ending zero.
  char text[160];
  std::snprintf(text, sizeof text, "%s, stream ended after %u of %u bytes", why, static_cast<unsigned>(received),
                static_cast<unsigned>(total));
  (void)TraceNoBytes("ReadStream", pipe, text, waited);
}

}  // namespace korvane
