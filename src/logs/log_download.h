// Download of a range of SD-card sectors into a file: one request exchange,
// then the sector data read from the data pipe as it streams in, appended to
// a freshly created file. Memory use does not depend on the range.
#pragma once

#include <cstdint>

#include "core/status_code.h"

namespace korvane::logs {

inline constexpr uint32_t kSectorSize = 512;
// Ranges of this many sectors or more would not fit a 32-bit byte count.
inline constexpr uint64_t kMaxSectorsPerDownload = 8388607;
// A data read that stays silent this long ends the download.
inline constexpr uint32_t kDataSilenceMs = 5000;
// Reads that fail at once are retried after this pause, up to the silence.
inline constexpr uint32_t kFailedReadPauseMs = 10;

// The byte count of sectors first to last, false when the range is
// reversed by more than one sector or too long for 32 bits.
bool SectorRangeBytes(uint32_t first, uint32_t last, uint32_t* bytes);

StatusCode DownloadSectorsToFile(const char* path, uint32_t first, uint32_t last);
StatusCode StopSectorStream();

}  // namespace korvane::logs
