// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/frame_numbering.h"
#include "support/library_access.h"
#include "korvane.h"
#include "mx/mx_fixture.h"
#include "support/case_names.h"

namespace korvane::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

class IdentityTest : public MxFixture {};

TEST_F(IdentityTest, TheFirstFrameAfterLoadIsSequenceZero) {
  // The fixture starts from the load state: the counter is 0.
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), KORVANE_SUCCESS);
  // Sequence 0, length 6 as 06 00, code 2, a zero byte, no payload, and the sum 6 + 2 = 8.
  EXPECT_EQ(LastRequest(), (std::vector<uint8_t>{0x00, 0x06, 0x00, 0x02, 0x00, 0x08}));
  ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), KORVANE_SUCCESS);
  EXPECT_EQ(LastRequest()[0], 1);
}

TEST_F(IdentityTest, TheCounterWrapsAfter255) {
  // Starting at 254, three commands are enough to cross the wrap: they carry 254, 255 and 0.
  NumberFramesUntil(254);
  uint8_t serial[128];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(MxGetSerialNumber(serial), KORVANE_SUCCESS);
  const auto writes = bus.Writes(0x02);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0][0], 254);
  EXPECT_EQ(writes[1][0], 255);
  EXPECT_EQ(writes[2][0], 0);
}

TEST_F(IdentityTest, ACommandRefusedWithoutDeviceLeavesTheNextSequenceByte) {
  NumberFramesUntil(17);
  // Only the slot is closed; the logger stays attached to the bus, so it can be opened again
  // below.
  CloseDevice(0);
  uint8_t serial[128];
  EXPECT_EQ(MxGetSerialNumber(serial), KORVANE_NO_DEVICE);
  OpenSlot0();
  ASSERT_EQ(MxGetSerialNumber(serial), KORVANE_SUCCESS);
  // Had the refused call used up a number, this frame would carry 18. It also shows that closing
  // and reopening the slot does not restart the numbering.
  EXPECT_EQ(LastRequest()[0], 17);
}

TEST_F(IdentityTest, TheFirmwareVersionFillsItsFourOutputs) {
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), KORVANE_SUCCESS);
  EXPECT_EQ(major, 0x0312);
  EXPECT_EQ(minor, 4);
  EXPECT_EQ(build, 7);
  EXPECT_EQ(variant, 1);
}

TEST_F(IdentityTest, ATenByteFirmwareAnswerStillFillsEveryOutput) {
  // Cuts the answer to its first 10 bytes. The values checked below still match those of an uncut
  // answer, so they do not depend on the bytes after the cut.
  bus.InjectFault(0x82, 0, Fault{FaultKind::Short, 0, 10});
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), KORVANE_SUCCESS);
  EXPECT_EQ(major, 0x0312);
  EXPECT_EQ(variant, 1);
}

TEST_F(IdentityTest, AWrittenSerialNumberReadsBack) {
  const uint8_t serial[] = {'K', 'V', '-', '7'};
  ASSERT_EQ(MxSetSerialNumber(4, serial), KORVANE_SUCCESS);
  // Two bytes more than the 128 the command fills, so that a write past the end hits a sentinel
  // and not foreign memory.
  uint8_t read[130];
  std::memset(read, kSentinel, sizeof read);
  ASSERT_EQ(MxGetSerialNumber(read), KORVANE_SUCCESS);
  EXPECT_EQ(std::memcmp(read, serial, 4), 0);
  // Four bytes were set, and the other 124 must be written as zeros: the sentinel may not survive
  // there.
  EXPECT_TRUE(std::all_of(read + 4, read + 128, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(read[128], kSentinel) << "exactly 128 bytes are written";
}

TEST_F(IdentityTest, AShortSerialAnswerReadsAsZerosBeyondItsEnd) {
  // Eight bytes are five of header and three of serial number, so only indexes 0 to 2 can hold
  // text.
  bus.InjectFault(0x82, 0, Fault{FaultKind::Short, 0, 8});
  uint8_t read[128];
  std::memset(read, kSentinel, sizeof read);
  ASSERT_EQ(MxGetSerialNumber(read), KORVANE_SUCCESS);
  EXPECT_EQ(read[0], 'M');
  EXPECT_EQ(read[1], 'X');
  EXPECT_EQ(read[2], '-');  // answer byte 7, the last one received
  EXPECT_TRUE(std::all_of(read + 3, read + 128, [](uint8_t b) { return b == 0; }));
}

// The frame is seven bytes longer than the serial number: five of header, the count and the sum.
// With n = 249 that is 256, which splits into low byte 0 and high byte 1; with n = 255 it is 262,
// or 6 and 1.
struct SerialLength {
  const char* name;
  uint8_t n;
  std::size_t frameLength;
  uint8_t lengthLow;
  uint8_t lengthHigh;
};
KORVANE_PRINT_ROW_AS_NAME(SerialLength)

class SerialFrameTest : public MxFixture, public ::testing::WithParamInterface<SerialLength> {};

TEST_P(SerialFrameTest, CarriesTheCountTheBytesAndTheSumLast) {
  const SerialLength p = GetParam();
  std::vector<uint8_t> serial(p.n);
  // Steps of 3 modulo 256 do not repeat within 255 bytes, so a lost, doubled or shifted byte shows
  // up in the comparison.
  for (std::size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<uint8_t>(i * 3 + 1);
  NumberFramesUntil(0x20);
  ASSERT_EQ(MxSetSerialNumber(p.n, serial.data()), KORVANE_SUCCESS);
  const auto frame = LastRequest();
  // Asserted because the lines below index the frame and build iterators from both of its ends.
  ASSERT_EQ(frame.size(), p.frameLength);
  EXPECT_EQ(frame[1], p.lengthLow);
  EXPECT_EQ(frame[2], p.lengthHigh);
  EXPECT_EQ(frame[5], p.n);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 6, frame.end() - 1), serial);
  unsigned sum = 0;
  // Written as i + 1 < size so that the last byte stays out of the sum without subtracting from an
  // unsigned size.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
  EXPECT_EQ(frame.back(), static_cast<uint8_t>(sum));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SerialFrameTest,
    ::testing::Values(SerialLength{.name = "Empty", .n = 0, .frameLength = 7, .lengthLow = 7, .lengthHigh = 0},
                      SerialLength{
                          .name = "FrameOf256Bytes", .n = 249, .frameLength = 256, .lengthLow = 0, .lengthHigh = 1},
                      SerialLength{.name = "Longest", .n = 255, .frameLength = 262, .lengthLow = 6, .lengthHigh = 1}),
    korvane::testing::RowName());

TEST_F(IdentityTest, TheEmptySerialFrameIsSevenBytes) {
  NumberFramesUntil(0);
  // With a count of 0 a null pointer is accepted. The payload is then the count byte alone, and
  // the sum is 0x07 + 0x16 = 0x1D.
  ASSERT_EQ(MxSetSerialNumber(0, nullptr), KORVANE_SUCCESS);
  EXPECT_EQ(LastRequest(), (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x16, 0x00, 0x00, 0x1D}));
}

TEST_F(IdentityTest, TheLoggerInfoByteIsWidenedWithoutSign) {
  logger->WithState([](sim::MxLogger::State& s) {
    s.identity.loggerInfo[0] = 0x05;
    s.identity.loggerInfo[1] = 0xFF;
  });
  uint8_t info1 = 0;
  // A start value with all four bytes set shows that the whole 32-bit output is written. Widening
  // 0xFF as a signed byte would give 0xFFFFFFFF instead of 255.
  uint32_t info2 = 0xDEADBEEF;
  ASSERT_EQ(GetTavricInfo(&info1, &info2), KORVANE_SUCCESS);
  EXPECT_EQ(info1, 0x05);
  EXPECT_EQ(info2, 255u);
}

TEST_F(IdentityTest, TheConfigurationIdentityAndSizeAreCopied) {
  logger->WithState([](sim::MxLogger::State& s) {
    for (int i = 0; i < 16; ++i) s.reprogram.configGuid[i] = static_cast<uint8_t>(0xC0 + i);
    // The size 0x00012345 has different values in its low three bytes, so a wrong byte order or a
    // size cut to 16 bits would be noticed.
    s.reprogram.configuration.assign(0x00012345, 0x11);
  });
  // One byte more than the 16 of the identity; the last must keep its sentinel.
  uint8_t guid[17];
  std::memset(guid, kSentinel, sizeof guid);
  uint32_t size = 0;
  ASSERT_EQ(MxUSBGetConfigInfo(guid, &size), KORVANE_SUCCESS);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(guid[i], 0xC0 + i);
  EXPECT_EQ(guid[16], kSentinel);
  EXPECT_EQ(size, 0x00012345u);
}

TEST_F(IdentityTest, TheMemoryCardInformationIsSeventeenBytes) {
  uint8_t info[18];
  std::memset(info, kSentinel, sizeof info);
  ASSERT_EQ(MxGetMMCInfo(info), KORVANE_SUCCESS);
  // The expected bytes are taken from the logger's own state, so the test does not repeat the
  // simulator's values.
  const auto expected = logger->WithState([](sim::MxLogger::State& s) { return s.identity.memoryCard; });
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), info));
  EXPECT_EQ(info[17], kSentinel);
}

}  // namespace
}  // namespace korvane::testing
