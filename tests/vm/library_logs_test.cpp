// SPDX-License-Identifier: MIT
// The logger's SD card over the kernel's USB stack: the log count and a
// download of sectors checked byte for byte.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "../support/case_names.h"
#include "library_fixture.h"
#include "mx_logger_sd_card.h"

namespace korvane::vm {
namespace {

class LibraryLogs : public LibraryOnSharedGadget {
 protected:
  static void SetUpTestSuite() { StartSharedGadget("logger"); }
};

TEST_F(LibraryLogs, CountsTheLogsOnTheCard) {
  uint16_t count = 0xFFFF;
  ASSERT_EQ(MxSDLogCount(&count), 0);
  EXPECT_NE(count, 0xFFFF);
  EXPECT_EQ(GetLogCount(), count);
}

struct SectorRange {
  const char* name;
  uint32_t first;
  uint32_t last;
};
KORVANE_PRINT_ROW_AS_NAME(SectorRange)

class LibraryLogDownload : public LibraryLogs, public ::testing::WithParamInterface<SectorRange> {};

TEST_P(LibraryLogDownload, WritesTheSectorsByteForByte) {
  const std::string path = ScratchPath("sectors.bin");
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), GetParam().first, GetParam().last), 0);
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const uint32_t sectors = GetParam().last + 1 - GetParam().first;
  ASSERT_EQ(data.size(), static_cast<std::size_t>(sectors) * sim::kSdSectorSize);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto sector = static_cast<uint32_t>(GetParam().first + i / sim::kSdSectorSize);
    ASSERT_EQ(data[i], sim::SdSectorByte(sector, static_cast<uint32_t>(i % sim::kSdSectorSize))) << "byte " << i;
  }
  EXPECT_EQ(MxSDStopSendData(), 0);
  unlink(path.c_str());
}

// A long download with its reads kept in flight: every byte, in order.
TEST_F(LibraryLogs, Downloads64MiBByteForByte) {
  constexpr uint32_t kFirst = 7;
  constexpr uint32_t kSectors = 64u * 1024 * 1024 / sim::kSdSectorSize;
  const std::string path = ScratchPath("sectors-64mib.bin");
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), kFirst, kFirst + kSectors - 1), 0);
  std::ifstream file(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  uint64_t position = 0;
  while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
    const auto got = static_cast<std::size_t>(file.gcount());
    for (std::size_t i = 0; i < got; ++i, ++position) {
      const auto sector = static_cast<uint32_t>(kFirst + position / sim::kSdSectorSize);
      const uint8_t expected = sim::SdSectorByte(sector, static_cast<uint32_t>(position % sim::kSdSectorSize));
      ASSERT_EQ(static_cast<uint8_t>(chunk[i]), expected) << "byte " << position;
    }
  }
  EXPECT_EQ(position, static_cast<uint64_t>(kSectors) * sim::kSdSectorSize);
  EXPECT_EQ(MxSDStopSendData(), 0) << "the pipes are in step after the download";
  unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ranges, LibraryLogDownload,
                         ::testing::Values(SectorRange{.name = "OneSector", .first = 0, .last = 0},
                                           SectorRange{.name = "Empty", .first = 5, .last = 4},
                                           SectorRange{.name = "SixtyFourSectors", .first = 100, .last = 163},
                                           SectorRange{.name = "TwoThousandFortyEightSectorsFarIn",
                                                       .first = 0x00012345,
                                                       .last = 0x00012345 + 2047}),
                         korvane::testing::RowName());

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The first `count` bytes of sectors from `first` on, as the card holds them.
std::vector<uint8_t> CardBytes(uint32_t first, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = sim::SdSectorByte(static_cast<uint32_t>(first + i / sim::kSdSectorSize),
                                 static_cast<uint32_t>(i % sim::kSdSectorSize));
  }
  return bytes;
}

// The device writes its stream in pieces that are not whole packets: every
// short packet ends a read early, and the file still comes out in order.
struct PieceRow {
  const char* name;
  const char* pieces;
};
KORVANE_PRINT_ROW_AS_NAME(PieceRow)

class LibraryDownloadPieces : public LibraryOnGadget, public ::testing::WithParamInterface<PieceRow> {};

TEST_P(LibraryDownloadPieces, KeepTheWireOrder) {
  Serve("logger", {"--stream-pieces", GetParam().pieces});
  const std::string path = ScratchPath("pieces.bin");
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 1000, 1000 + 80), 0);
  const std::vector<uint8_t> data = ReadWhole(path);
  const std::vector<uint8_t> expected = CardBytes(1000, 81u * sim::kSdSectorSize);
  ASSERT_EQ(data.size(), expected.size());
  const auto wrong = std::mismatch(data.begin(), data.end(), expected.begin());
  EXPECT_TRUE(wrong.first == data.end()) << "first wrong byte " << (wrong.first - data.begin());
  EXPECT_EQ(MxSDStopSendData(), 0);
  // Nothing of the stream is left for the next download.
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 5, 5), 0);
  EXPECT_EQ(ReadWhole(path), CardBytes(5, sim::kSdSectorSize));
  unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Pieces, LibraryDownloadPieces,
                         ::testing::Values(PieceRow{.name = "Uneven", .pieces = "100,7,300,4096,33"},
                                           PieceRow{.name = "LongerThanARead", .pieces = "17084"},
                                           PieceRow{.name = "ThousandBytes", .pieces = "1000"}),
                         korvane::testing::RowName());

// A device that stops after 20 sectors: the bytes of the read aborted at
// the end are in the file.
TEST_F(LibraryOnGadget, ADeviceThatStopsAfter20SectorsLeaves10240Bytes) {
  Serve("logger", {"--stream-stop-after", "10240"});
  const std::string path = ScratchPath("stops.bin");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 0, 99), 6);
  const double seconds = SecondsSince(start);
  EXPECT_EQ(ReadWhole(path), CardBytes(0, 10240));
  EXPECT_GE(seconds, 5.0);
  EXPECT_LT(seconds, 7.0);
  unlink(path.c_str());
}

// One sector a second fills no read for seconds: the download still takes
// every byte and succeeds.
TEST_F(LibraryOnGadget, ADeviceSendingOneSectorASecondDownloadsWhole) {
  Serve("logger", {"--stream-piece-ms", "1000"});
  const std::string path = ScratchPath("slow.bin");
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 40, 45), 0);
  EXPECT_EQ(ReadWhole(path), CardBytes(40, 6u * sim::kSdSectorSize));
  unlink(path.c_str());
}

}  // namespace
}  // namespace korvane::vm
