// SPDX-License-Identifier: MIT
// One command of the sequenced family as data: how its exchange runs.
#pragma once

#include <cstdint>

namespace korvane {

enum class MxRead : uint8_t {
  Fixed,  // ReadResponse: 5,000 ms whatever the buffer says
  Timed,  // ReadResponseTimed: the buffer's time-out
};

enum class MxAcceptance : uint8_t {
  None,          // any answer of at least one byte
  SequenceEcho,  // answer byte 0 is the request's sequence byte
  CommandEcho,   // answer byte 3 is the command code
};

struct MxCommand {
  uint8_t code;
  int32_t timeoutMs;
  int32_t readLength;
  MxRead read;
  MxAcceptance acceptance;
  bool ignoreSendReport = false;       // go on to the read even when nothing was written
  bool clearResponseBeforeRead = false;  // zero the first 64 response bytes after the send
};

}  // namespace korvane
