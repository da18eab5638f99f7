// SPDX-License-Identifier: MIT
// The SD card of the simulated logger: logs on the card and in partitions,
// each with its information record, the current sector, formatting, and
// sector data streamed on the data endpoint (0x83) on request.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace korvane::sim {

inline constexpr uint32_t kSdSectorSize = 512;

// Byte `offset` (0-511) of card sector `sector`: a fixed function of its
// position on the card, so tests can compute every downloaded byte.
inline uint8_t SdSectorByte(uint32_t sector, uint32_t offset) {
  const uint64_t position = static_cast<uint64_t>(sector) * kSdSectorSize + offset;
  return static_cast<uint8_t>((position * 0x9E3779B97F4A7C15ull) >> 56);
}

// One log's information record as the card keeps it. Only the first 252
// bytes of block255 fit the answer frame.
struct SdLogRecord {
  std::array<uint32_t, 7> values{};
  std::array<uint8_t, 16> block16{};
  std::array<uint8_t, 255> block255{};
};

// `count` logs of 1,000 sectors each from `firstSector` on, as a card that
// has been recording holds them: number, first sector, sector count, start
// time, then three values and blocks that differ from log to log.
inline std::vector<SdLogRecord> SampleSdLogs(uint32_t count, uint32_t firstSector) {
  std::vector<SdLogRecord> logs(count);
  for (uint32_t i = 0; i < count; ++i) {
    SdLogRecord& log = logs[i];
    log.values = {i + 1, firstSector + 1000 * i, 1000, 1767225600 + 3600 * i, 0x100 + i, 0x200 + i, 0x300 + i};
    for (std::size_t b = 0; b < log.block16.size(); ++b) log.block16[b] = static_cast<uint8_t>(0x10 * i + b);
    for (std::size_t b = 0; b < log.block255.size(); ++b) log.block255[b] = static_cast<uint8_t>(i + b);
  }
  return logs;
}

struct SdCardState {
  std::vector<SdLogRecord> logs = SampleSdLogs(3, 0);
  std::map<uint8_t, std::vector<SdLogRecord>> partitions = {{0, SampleSdLogs(2, 4096)},
                                                            {1, SampleSdLogs(1, 8192)}};
  uint32_t currentSector = 3000;

  // Formatting: the answer the card gives, and what it was last told.
  uint16_t formatResult = 0;
  uint32_t formats = 0;
  uint32_t partitionFormats = 0;
  uint16_t lastFormatArgument = 0;
  std::vector<uint8_t> partitionLayout;

  // Streaming: piece sizes, used in turn and repeated (512, 64, or uneven);
  // the stream falls silent after this many bytes.
  std::vector<uint32_t> pieceSizes{kSdSectorSize};
  uint64_t silentAfterBytes = std::numeric_limits<uint64_t>::max();
  // A slow card: each piece goes out this long after the host asked for it
  // (0: at once).
  uint32_t pieceIntervalMs = 0;
  bool pieceTimerRunning = false;

  // The stream in progress: card positions in bytes.
  bool streaming = false;
  uint64_t streamNext = 0;
  uint64_t streamEnd = 0;
  uint64_t streamSent = 0;
  std::size_t nextPiece = 0;
  uint32_t dataRequests = 0;
  uint32_t stopRequests = 0;
};

}  // namespace korvane::sim
