// SPDX-License-Identifier: MIT
// The sequenced command family through the Win32 backend: identity, clock,
// settings, the CAN bus looped back, and live data started, fetched and
// stopped, with the stream's blocks checked byte for byte.
#include <cstring>
#include <ctime>

#include "../../support/firmware_version.h"
#include "device_path_fixture.h"
#include "mx_logger.h"

namespace korvane::windows {
namespace {

using sim::MxLogger;

class Mx : public DevicePath {
 protected:
  void SetUp() override {
    DevicePath::SetUp();
    Attach("logger");
  }
};

TEST_F(Mx, ReportsItsFirmwareVersion) {
  EXPECT_TRUE(korvane::testing::ReportsMxFirmwareVersionOf(MxLogger::Identity{}));
}

TEST_F(Mx, KeepsTheSerialNumberWritten) {
  uint8_t serial[128];
  ASSERT_EQ(MxGetSerialNumber(serial), 0);
  EXPECT_EQ(0, std::memcmp(serial, MxLogger::Identity{}.serial.data(), sizeof serial));
  const uint8_t written[] = {'W', 'I', 'N', '-', '3', '2'};
  ASSERT_EQ(MxSetSerialNumber(sizeof written, written), 0);
  ASSERT_EQ(MxGetSerialNumber(serial), 0);
  EXPECT_EQ(0, std::memcmp(serial, written, sizeof written));
}

TEST_F(Mx, TheClockRunsFromTheTimeItWasSetTo) {
  ASSERT_EQ(MxSetDateTime(1000000000), 0);
  uint32_t now = 0;
  ASSERT_EQ(MxGetDateTime(&now), 0);
  EXPECT_GE(now, 1000000000u);
  EXPECT_LE(now, 1000000002u);
}

TEST_F(Mx, WrittenSettingsReadBack) {
  std::vector<uint8_t> settings = Pattern(128, 3);
  ASSERT_EQ(MxSetHWSettings(1, 2, 128, settings.data()), 0);
  uint8_t read[128] = {};
  ASSERT_EQ(MxGetHWSettings(read), 0);
  EXPECT_EQ(0, std::memcmp(read, settings.data(), sizeof read));
}

TEST_F(Mx, ASentCanMessageComesBackAsAReceivedOne) {
  ASSERT_EQ(InitBus(500000, 0, 0, 0), 0);
  CanMessage message{};
  message.selector = 3;
  message.attributes = 0x40;
  message.length = 8;
  for (uint8_t i = 0; i < 8; ++i) message.data[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(CANTx(&message), 0);
  CanMessage received{};
  received.selector = 3;
  received.waitTime = 500;
  uint16_t count = 0;
  ASSERT_EQ(CANRx(&count, &received), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(received.length, 8);
  EXPECT_EQ(received.identifier, 0x7E0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(received.data[i], 0xA0 + i) << i;
  EXPECT_EQ(DeInitBus(), 0);
}

TEST_F(Mx, LiveDataBlocksArriveInOrderAndTheStopDrainsTheLast) {
  ASSERT_EQ(MxUSBStartLiveData(1), 0);
  for (uint32_t index = 0; index < 3; ++index) {
    uint8_t block[512] = {};
    const Stopwatch watch;
    ASSERT_EQ(MxUSBGetLiveData(0, block), 0) << "block " << index;
    EXPECT_LT(watch.Seconds(), 0.5) << "a block that is there comes at once";
    const auto expected = MxLogger::LiveBlock(index);
    EXPECT_EQ(0, std::memcmp(block, expected.data(), sizeof block)) << "block " << index;
  }
  EXPECT_EQ(MxUSBStopLiveData(1), 0);
  EXPECT_EQ(Counters().pendingTransfers, 0);
}

// A fetch on a stream that is not running waits out its window and fails;
// its read must end before the call returns. When the running read's poll
// (ERROR_IO_INCOMPLETE) was taken for a failure, the fetch returned at once
// and left the read pending on the data pipe, where it ate the next
// download's first sector.
TEST_F(Mx, AFetchWithoutAStreamWaitsItsWindowAndLeavesNoReadBehind) {
  uint8_t block[512];
  std::memset(block, 0x5A, sizeof block);
  const Stopwatch watch;
  EXPECT_EQ(MxUSBGetLiveData(0, block), 6);
  EXPECT_LE(watch.Seconds(), 1.2) << "the window is at most one second";
  EXPECT_EQ(block[0], 0x5A) << "nothing is written on failure";
  EXPECT_EQ(Counters().pendingTransfers, 0) << "the read was aborted and finished";
  EXPECT_GE(Counters().aborts, 1);

  const auto path = File("after-fetch.bin");
  ASSERT_EQ(MxSDRequestSendData(path.string().c_str(), 7, 8), 0);
  const std::vector<uint8_t> data = ReadFileBytes(path);
  ASSERT_EQ(data.size(), 1024u);
  EXPECT_EQ(data[0], sim::SdSectorByte(7, 0)) << "the download starts at its first sector";
}

}  // namespace
}  // namespace korvane::windows
