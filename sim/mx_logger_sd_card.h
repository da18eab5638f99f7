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

struct SdCardState {
  std::vector<SdLogRecord> logs;
  std::map<uint8_t, std::vector<SdLogRecord>> partitions;
  uint32_t currentSector = 0;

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
