// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/frame_numbering.h"
#include "support/library_access.h"
#include "korvane.h"
#include "mx/mx_fixture.h"

namespace korvane::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

// Checks the clock, the hardware settings and the EEPROM commands from both ends: the result the
// caller gets, and the raw request frame or the simulated logger's state behind it. Frames start
// with the sequence byte, a 16-bit length, the command code and a zero, so the payload begins at
// byte 5, and the last byte is a sum. Tests that compare whole frames or sums first fix the
// sequence number.
class ClockSettingsTest : public MxFixture {};

TEST_F(ClockSettingsTest, TheClockRunsFromTheTimeItWasSetTo) {
  ASSERT_EQ(MxSetDateTime(1000000000), KORVANE_SUCCESS);
  // 5000 ms of bus time move the logger's clock on by 5 seconds, and both ways of reading it must
  // agree.
  bus.AdvanceMs(5000);
  uint32_t now = 0;
  ASSERT_EQ(MxGetDateTime(&now), KORVANE_SUCCESS);
  EXPECT_EQ(now, 1000000005u);
  EXPECT_EQ(GetDateTime(), 1000000005u);
}

TEST_F(ClockSettingsTest, TheTimeTravelsLeastSignificantByteFirst) {
  ASSERT_EQ(SetDateTime(1), KORVANE_SUCCESS);
  auto frame = LastRequest();
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 5, frame.begin() + 9), (std::vector<uint8_t>{1, 0, 0, 0}));
  ASSERT_EQ(SetDateTime(256), KORVANE_SUCCESS);
  frame = LastRequest();
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 5, frame.begin() + 9), (std::vector<uint8_t>{0, 1, 0, 0}));
}

TEST_F(ClockSettingsTest, GetDateTimeGivesZeroWhenTheDeviceDoesNotAnswer) {
  bus.InjectFault(0x82, 0, Fault{FaultKind::NeverCompletes});
  // Zero is the only sign of failure here, as the function has no status to return.
  EXPECT_EQ(GetDateTime(), 0u);
}

TEST_F(ClockSettingsTest, WrittenSettingsReadBack) {
  std::vector<uint8_t> settings(128);
  for (int i = 0; i < 128; ++i) settings[i] = static_cast<uint8_t>(255 - i);
  ASSERT_EQ(MxSetHWSettings(1, 2, 128, settings.data()), KORVANE_SUCCESS);
  const auto frame = LastRequest();
  // 5 header bytes, 3 bytes for the two parameters and the length, 128 settings and 1 sum byte
  // make 137.
  ASSERT_EQ(frame.size(), 137u);
  unsigned sum = 0;
  for (int i = 0; i < 136; ++i) sum += frame[i];
  EXPECT_EQ(frame[136], static_cast<uint8_t>(sum));

  // One byte more than the 128 settings, to catch a write past the end.
  uint8_t read[129];
  std::memset(read, kSentinel, sizeof read);
  ASSERT_EQ(MxGetHWSettings(read), KORVANE_SUCCESS);
  EXPECT_TRUE(std::equal(settings.begin(), settings.end(), read));
  EXPECT_EQ(read[128], kSentinel);
}

TEST_F(ClockSettingsTest, EmptySettingsMakeANineByteFrame) {
  NumberFramesUntil(3);
  ASSERT_EQ(MxSetHWSettings(0xAA, 0x55, 0, nullptr), KORVANE_SUCCESS);
  // 3 + 9 + 33 + 170 + 85 = 300, of which the low byte, 44, is kept. The frame's zero bytes add
  // nothing and are left out.
  const uint8_t sum = static_cast<uint8_t>(3 + 9 + 0x21 + 0xAA + 0x55);
  EXPECT_EQ(LastRequest(), (std::vector<uint8_t>{3, 9, 0, 0x21, 0, 0xAA, 0x55, 0, sum}));
}

TEST_F(ClockSettingsTest, AKnownPageGivesItsSixtyFourFormatBytes) {
  logger->WithState([](sim::MxLogger::State& s) {
    for (int i = 0; i < 64; ++i) s.settings.eepromPages[7][i] = static_cast<uint8_t>(i + 1);
  });
  uint8_t format[65];
  std::memset(format, kSentinel, sizeof format);
  ASSERT_EQ(GetEEPROMPageFormat(7, format), KORVANE_SUCCESS);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(format[i], i + 1);
  EXPECT_EQ(format[64], kSentinel);
}

TEST_F(ClockSettingsTest, TheEightByteAnswerReturnsTheDeviceStatus) {
  logger->WithState([](sim::MxLogger::State& s) { s.settings.unknownPageStatus = 4; });
  uint8_t format[64];
  std::memset(format, kSentinel, sizeof format);
  // The answer repeats the request's sequence byte, so fixing it at 0x10 makes the answer's sum
  // predictable: 16 + 8 + 35 + 4 = 63.
  NumberFramesUntil(0x10);
  EXPECT_EQ(GetEEPROMPageFormat(9, format), 4);
  // Status, the byte after it and the answer's sum; zeros after that.
  const uint8_t sum = static_cast<uint8_t>(0x10 + 8 + 0x23 + 4);
  EXPECT_EQ(format[0], 4);
  EXPECT_EQ(format[1], 0);
  EXPECT_EQ(format[2], sum);
  EXPECT_TRUE(std::all_of(format + 3, format + 64, [](uint8_t b) { return b == 0; }));
}

TEST_F(ClockSettingsTest, AnyAnswerLengthButEightIsSuccess) {
  // Every page byte is 6, so byte 5 of the cut answer, the first page byte, is the 6 that comes
  // back as a status.
  logger->WithState([](sim::MxLogger::State& s) { s.settings.eepromPages[1].fill(6); });
  uint8_t format[64];
  bus.InjectFault(0x82, 0, Fault{FaultKind::Short, 0, 9});
  EXPECT_EQ(GetEEPROMPageFormat(1, format), KORVANE_SUCCESS);
  bus.InjectFault(0x82, 0, Fault{FaultKind::Short, 0, 8});
  EXPECT_EQ(GetEEPROMPageFormat(1, format), 6) << "an 8-byte answer's byte 5 is read as a status";
}

TEST_F(ClockSettingsTest, StoringReturnsTheDeviceStatus) {
  EXPECT_EQ(StoreEEPROMHWSettings(1, 2), KORVANE_SUCCESS);
  logger->WithState([](sim::MxLogger::State& s) { s.settings.storeStatus = 3; });
  EXPECT_EQ(StoreEEPROMHWSettings(1, 2), 3);
  logger->WithState([](sim::MxLogger::State& s) {
    // Both stores count, including the one that the device answered with status 3.
    EXPECT_EQ(s.settings.stores, 2u);
    EXPECT_EQ(s.settings.lastStoreParameter1, 1);
    EXPECT_EQ(s.settings.lastStoreParameter2, 2);
  });
}

TEST_F(ClockSettingsTest, AStaleAnswerInTheFirstBytesIsClearedBeforeTheStoreReads) {
  // Only the first two answer bytes arrive: byte 3 was cleared, so the
  // command echo fails even though the previous answer had 0x24 there.
  ASSERT_EQ(StoreEEPROMHWSettings(1, 2), KORVANE_SUCCESS);
  bus.InjectFault(0x82, 0, Fault{FaultKind::Short, 0, 2});
  EXPECT_EQ(StoreEEPROMHWSettings(1, 2), KORVANE_NO_ANSWER);
}

}  // namespace
}  // namespace korvane::testing
