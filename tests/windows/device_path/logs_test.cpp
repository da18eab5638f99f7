// SPDX-License-Identifier: MIT
// The logger's SD card through the Win32 backend: the log count and a
// download of sectors checked byte for byte.
#include "device_path_fixture.h"
#include "mx_logger_sd_card.h"

namespace korvane::windows {
namespace {

// Checks the SD card calls against the simulated card's known contents. SetUp attaches a logger
// before each test, so the calls have a device to talk to. The download test runs once per sector
// range, has the call write a file and compares it with the bytes the card model gives for each
// position.
class Logs : public DevicePath {
 protected:
  void SetUp() override {
    DevicePath::SetUp();
    Attach("logger");
  }
};

TEST_F(Logs, CountsTheLogsOnTheCard) {
  // Starts at a value the card's count should not have, so a call that returns 0 without writing
  // it shows up.
  uint16_t count = 0xFFFF;
  ASSERT_EQ(MxSDLogCount(&count), 0);
  EXPECT_EQ(count, sim::SdCardState{}.logs.size());
  EXPECT_EQ(GetLogCount(), count);
}

struct SectorRange {
  uint32_t first;
  uint32_t last;
};

class LogDownload : public Logs, public ::testing::WithParamInterface<SectorRange> {};

TEST_P(LogDownload, WritesTheSectorsByteForByte) {
  const auto path = File("sectors.bin");
  const Stopwatch watch;
  ASSERT_EQ(MxSDRequestSendData(path.string().c_str(), GetParam().first, GetParam().last), 0);
  const double seconds = watch.Seconds();
  const std::vector<uint8_t> data = ReadFileBytes(path);
  // Both ends are included: 100 to 163 is 163 + 1 - 100 = 64 sectors.
  const uint32_t sectors = GetParam().last + 1 - GetParam().first;
  ASSERT_EQ(data.size(), static_cast<std::size_t>(sectors) * sim::kSdSectorSize);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto sector = static_cast<uint32_t>(GetParam().first + i / sim::kSdSectorSize);
    ASSERT_EQ(data[i], sim::SdSectorByte(sector, static_cast<uint32_t>(i % sim::kSdSectorSize))) << "byte " << i;
  }
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(MxSDStopSendData(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ranges, LogDownload,
                         ::testing::Values(SectorRange{0, 0}, SectorRange{100, 163},
                                           SectorRange{0x00012345, 0x00012345 + 2047}),
                         [](const auto& test) {
                           // Gives 1Sectors, 64Sectors and 2048Sectors; GoogleTest needs unique
                           // names, so two ranges of equal length would clash.
                           return std::to_string(test.param.last + 1 - test.param.first) + "Sectors";
                         });

}  // namespace
}  // namespace korvane::windows
