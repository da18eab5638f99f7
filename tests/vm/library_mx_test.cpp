// SPDX-License-Identifier: MIT
// The sequenced command family's identity commands over the kernel's USB
// stack, against the simulated logger; a logger that never answers; one
// that halts its response endpoint instead of answering the first request.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../support/case_names.h"
#include "../support/firmware_version.h"
#include "library_fixture.h"
#include "mx_logger.h"

namespace korvane::vm {
namespace {

using sim::MxLogger;

TEST_F(LibraryOnGadget, LoggerReportsItsFirmwareVersion) {
  Serve("logger");
  EXPECT_TRUE(korvane::testing::ReportsMxFirmwareVersionOf(MxLogger::Identity{}));
}

TEST_F(LibraryOnGadget, LoggerKeepsTheSerialNumberWritten) {
  Serve("logger");
  uint8_t serial[128];
  ASSERT_EQ(MxGetSerialNumber(serial), 0);
  const MxLogger::Identity identity;
  EXPECT_EQ(0, std::memcmp(serial, identity.serial.data(), sizeof serial));
  const uint8_t written[] = {'E', '2', 'E', '-', '7', '7'};
  ASSERT_EQ(MxSetSerialNumber(sizeof written, written), 0);
  ASSERT_EQ(MxGetSerialNumber(serial), 0);
  EXPECT_EQ(0, std::memcmp(serial, written, sizeof written));
}

// As on the simulated platform: the serial number query gives up after its
// 4,000 ms, the firmware version query after the fixed 5,000 ms read.
TEST_F(LibraryOnGadget, SilentLoggerTimesOutEachCommand) {
  Serve("logger", {"--silent"});
  uint8_t serial[128];
  std::memset(serial, 0x5A, sizeof serial);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MxGetSerialNumber(serial), 6);
  double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 3.9);
  EXPECT_LT(seconds, 6.0);
  EXPECT_EQ(serial[0], 0x5A);
  uint16_t version1 = 0;
  uint8_t version2 = 0, version3 = 0, version4 = 0;
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(MxGetFirmwareVersion(&version1, &version2, &version3, &version4), 6);
  seconds = SecondsSince(start);
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 8.0);
}

// The halted endpoint fails the first command's read at once (not after its
// 5,000 ms); the library clears the halt, so the next command is answered.
TEST_F(LibraryOnGadget, LoggerRecoversFromAHaltedResponseEndpoint) {
  Serve("logger", {"--stall-first"});
  uint16_t version1 = 0xBEEF;
  uint8_t version2 = 0xA5, version3 = 0xA5, version4 = 0xA5;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MxGetFirmwareVersion(&version1, &version2, &version3, &version4), 6);
  EXPECT_LT(SecondsSince(start), 4.0);
  EXPECT_EQ(version1, 0xBEEF);
  EXPECT_EQ(version2, 0xA5);
  ASSERT_EQ(MxGetFirmwareVersion(&version1, &version2, &version3, &version4), 0);
  const MxLogger::Identity identity;
  EXPECT_EQ(version1, identity.firmwareMajor);
  EXPECT_EQ(version4, identity.firmwareVariant);
  uint8_t serial[128];
  ASSERT_EQ(MxGetSerialNumber(serial), 0);
  EXPECT_EQ(0, std::memcmp(serial, identity.serial.data(), sizeof serial));
}

// The first answer runs on past its frame in the same transfer: by less
// than a packet, past a high-speed packet, over several. The commands after
// it read their own answers.
struct SurplusRow {
  const char* name;
  const char* surplus;
};
KORVANE_PRINT_ROW_AS_NAME(SurplusRow)

class LibraryLongerFirstAnswer : public LibraryOnGadget, public ::testing::WithParamInterface<SurplusRow> {};

TEST_P(LibraryLongerFirstAnswer, LeavesNothingForTheNextCommands) {
  Serve("logger", {"--first-answer-surplus", GetParam().surplus});
  EXPECT_TRUE(korvane::testing::ReportsMxFirmwareVersionOf(MxLogger::Identity{}));
  uint8_t serial[128] = {};
  ASSERT_EQ(MxGetSerialNumber(serial), 0);
  EXPECT_EQ(0, std::memcmp(serial, MxLogger::Identity{}.serial.data(), sizeof serial));
  uint32_t time = 0;
  ASSERT_EQ(MxGetDateTime(&time), 0);
  EXPECT_LE(std::llabs(static_cast<long long>(time) - static_cast<long long>(std::time(nullptr))), 2);
  EXPECT_TRUE(korvane::testing::ReportsMxFirmwareVersionOf(MxLogger::Identity{}));
}

INSTANTIATE_TEST_SUITE_P(Surplus, LibraryLongerFirstAnswer,
                         ::testing::Values(SurplusRow{.name = "LessThanAPacket", .surplus = "40"},
                                           SurplusRow{.name = "PastAHighSpeedPacket", .surplus = "700"},
                                           SurplusRow{.name = "SeveralPackets", .surplus = "2000"}),
                         korvane::testing::RowName());

}  // namespace
}  // namespace korvane::vm
