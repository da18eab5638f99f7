// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "mx/sequenced_frame.h"

namespace korvane {

// Brings the shared sequence counter to `next` the way the library moves
// it: by numbering frames, as the commands before a test's own would have
// (each built into a scratch area and never sent).
inline void NumberFramesUntil(uint8_t next) {
  LibraryState& library = Library();
  uint8_t scratch[kMxFrameOverhead];
  while (library.sequenceCounter != next) {
    BuildSequencedFrame(scratch, 0, {}, library.sequenceCounter, library.abandonedAnswers);
  }
}

}  // namespace korvane
