// The logger's SD card over the kernel's USB stack: the log count and a
// download of sectors checked byte for byte.
#include <unistd.h>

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

}  // namespace
}  // namespace korvane::vm
