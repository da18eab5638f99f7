// SPDX-License-Identifier: MIT
// Download of a range of SD-card sectors into a file: one request exchange,
// then the sector data read from the data pipe as it streams in, appended to
// a freshly created file. Memory use does not depend on the range.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane::logs {

inline constexpr uint32_t kSectorSize = 512;
// Ranges of this many sectors or more would not fit a 32-bit byte count.
inline constexpr uint64_t kMaxSectorsPerDownload = 8388607;
// The download ends when no data byte has arrived for this long, measured
// on the clock that never steps.
inline constexpr uint32_t kDataSilenceMs = 5000;
// A read that a slow device has not filled after this long is aborted and
// its bytes taken, so that their arrival counts against the silence bound.
inline constexpr uint32_t kDataProgressCheckMs = 1000;
// A read that fails is started again after this pause.
inline constexpr uint32_t kFailedReadPauseMs = 10;
// Reads kept in flight on the data pipe, and the most each asks for (whole
// packets at either speed), in a buffer of the download's own.
inline constexpr uint32_t kDownloadReadsInFlight = 4;
inline constexpr uint32_t kDownloadReadSize = 16384;

// The byte count of sectors first to last, false when the range is
// reversed by more than one sector or too long for 32 bits.
bool SectorRangeBytes(uint32_t first, uint32_t last, uint32_t* bytes);

StatusCode DownloadSectorsToFile(LibraryState& library, DeviceSlot& slot, const char* path, uint32_t first, uint32_t last);
StatusCode StopSectorStream(LibraryState& library, DeviceSlot& slot);

}  // namespace korvane::logs
