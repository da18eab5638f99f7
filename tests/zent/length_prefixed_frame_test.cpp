// SPDX-License-Identifier: MIT
#include "support/library_access.h"
#include "zent/length_prefixed_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/device_table.h"
#include "support/case_names.h"
#include "zent/zent_request_builders.h"
#include "zent/zent_requests.h"

namespace korvane {
namespace {

// Builds request frames into slot 0's exchange buffer and compares them byte for byte, together
// with the read length and time-out set for the exchange. Long frames hold a length, low byte
// first, a two-byte command, the data and a checksum over command and data; short ones start with
// a one-byte length. Four zero bytes go in front of some long frames, depending on the request and
// on the device type, and the length counts them. The type therefore has to be set before a
// builder runs.
constexpr uint8_t kGateway = 1;
// Stands for the types other than 1, which share one form wherever a request depends on the type;
// the loops below also try 0, 2 and 5.
constexpr uint8_t kOtherType = 3;

// Copies as many bytes as the builder said to send, so a wrong writeLength shows as a wrong frame
// even when the bytes in the buffer are right.
std::vector<uint8_t> Sent() {
  const ExchangeBuffer& buffer = Buffer0();
  return {buffer.request, buffer.request + buffer.writeLength};
}

// Builders only read slot 0's device type: set it, without a device.
class FrameTest : public ::testing::Test {
 protected:
  // The buffers belong to the library and outlive a test, hence the reset on both sides. The 0xEE
  // fill exposes a frame byte that a builder counts but does not write.
  void SetUp() override {
    Library().ResetToLoadState();
    std::memset(Buffer0().request, 0xEE, sizeof Buffer0().request);
  }
  void TearDown() override { Library().ResetToLoadState(); }
  void SetDeviceType(uint8_t type) { Slot0().deviceType = type; }
};

// One request constant with the frame expected for one device type. Requests whose form may depend
// on the type appear twice in the table. A readLength of 0 is a request after which no answer is
// read.
struct FixedImage {
  std::string name;
  const ZentRequest* request;
  uint8_t deviceType;
  std::vector<uint8_t> bytes;
  int32_t readLength;
  int32_t timeoutMs;
};
KORVANE_PRINT_ROW_AS_NAME(FixedImage)

class FixedRequestImage : public FrameTest, public ::testing::WithParamInterface<FixedImage> {};

TEST_P(FixedRequestImage, IsExactlyTheDeviceImage) {
  const FixedImage& image = GetParam();
  SetDeviceType(image.deviceType);
  const uint16_t length = BuildZentRequest(Slot0(), *image.request);
  EXPECT_EQ(length, image.bytes.size());
  EXPECT_EQ(Sent(), image.bytes);
  EXPECT_EQ(Buffer0().readLength, image.readLength);
  EXPECT_EQ(Buffer0().timeoutMs, image.timeoutMs);
}

// The two GatewayStart rows show what the type changes: the gateway's frame is 9 bytes, the other
// is the same without the four zeros, so its length is 5. The checksum is 0x61 + 0x01 = 0x62 in
// both, because it leaves the length out. The log requests keep the four zeros on the other type
// too.
INSTANTIATE_TEST_SUITE_P(AllFixedRequests, FixedRequestImage,
                         ::testing::Values(FixedImage{.name = "LogCount",
                                                      .request = &zent::kLogCount,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0, 0, 0, 0, 0x09, 0, 0x01, 0, 0x01},
                                                      .readLength = 10,
                                                      .timeoutMs = 2000},
                                           FixedImage{.name = "FirstLogSection",
                                                      .request = &zent::kFirstLogSection,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0, 0, 0, 0, 0x09, 0, 0x02, 0, 0x02},
                                                      .readLength = 14,
                                                      .timeoutMs = 2000},
                                           FixedImage{.name = "ActiveLogSection",
                                                      .request = &zent::kActiveLogSection,
                                                      .deviceType = kGateway,
                                                      .bytes = {0, 0, 0, 0, 0x09, 0, 0x03, 0, 0x03},
                                                      .readLength = 22,
                                                      .timeoutMs = 2000},
                                           FixedImage{.name = "LogFileCheck",
                                                      .request = &zent::kLogFileCheck,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0, 0, 0, 0, 0x09, 0, 0x05, 0, 0x05},
                                                      .readLength = 8,
                                                      .timeoutMs = 5000},
                                           FixedImage{.name = "FirmwareVersionGateway",
                                                      .request = &zent::kFirmwareVersionGateway,
                                                      .deviceType = kGateway,
                                                      .bytes = {0, 0, 0, 0, 0x09, 0, 0xDC, 0, 0xDC},
                                                      .readLength = 23,
                                                      .timeoutMs = 5000},
                                           FixedImage{.name = "FirmwareVersionOther",
                                                      .request = &zent::kFirmwareVersionShort,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0x04, 0xDC, 0x00, 0x00},
                                                      .readLength = 23,
                                                      .timeoutMs = 5000},
                                           FixedImage{.name = "ConfigurationInfoGateway",
                                                      .request = &zent::kConfigurationInfo,
                                                      .deviceType = kGateway,
                                                      .bytes = {0x04, 0x00, 0x14, 0x00, 0x14},
                                                      .readLength = 29,
                                                      .timeoutMs = 5000},
                                           FixedImage{.name = "ConfigurationInfoOther",
                                                      .request = &zent::kConfigurationInfo,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0x04, 0x00, 0x14, 0x00, 0x14},
                                                      .readLength = 29,
                                                      .timeoutMs = 5000},
                                           FixedImage{.name = "GatewayStartGateway",
                                                      .request = &zent::kGatewayStart,
                                                      .deviceType = kGateway,
                                                      .bytes = {0, 0, 0, 0, 0x09, 0, 0x61, 0x01, 0x62},
                                                      .readLength = 0,
                                                      .timeoutMs = 100},
                                           FixedImage{.name = "GatewayStartOther",
                                                      .request = &zent::kGatewayStart,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0x05, 0, 0x61, 0x01, 0x62},
                                                      .readLength = 0,
                                                      .timeoutMs = 100},
                                           FixedImage{.name = "LoggerStart",
                                                      .request = &zent::kLoggerStart,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0x04, 0x84, 0x00, 0x00},
                                                      .readLength = 7,
                                                      .timeoutMs = 5000},
                                           FixedImage{.name = "LoggerEnd",
                                                      .request = &zent::kLoggerEnd,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0x04, 0x88, 0x00, 0x00},
                                                      .readLength = 7,
                                                      .timeoutMs = 5000},
                                           FixedImage{.name = "LoggerFinal",
                                                      .request = &zent::kLoggerFinal,
                                                      .deviceType = kOtherType,
                                                      .bytes = {0x04, 0x7C, 0x00, 0x62},
                                                      .readLength = 0,
                                                      .timeoutMs = 500}),
                         korvane::testing::RowName());

// The 9-byte frame is built first, so the 4-byte ones also prove that writeLength shrinks again
// and that nothing of the longer frame is sent.
TEST_F(FrameTest, FirmwareVersionQueryFollowsTheDeviceType) {
  SetDeviceType(kGateway);
  EXPECT_EQ(BuildFirmwareVersionRequest(Slot0()), 9);
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0, 0, 0, 0, 0x09, 0, 0xDC, 0, 0xDC}));
  for (uint8_t type : {0, 2, 3, 5}) {
    SetDeviceType(type);
    EXPECT_EQ(BuildFirmwareVersionRequest(Slot0()), 4);
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x04, 0xDC, 0x00, 0x00})) << int{type};
  }
}

// This argument goes low byte first, unlike those of the first log file request. The checksum is
// 0x04 + 0x04 + 0x03 + 0x02 + 0x01 = 0x0E.
TEST_F(FrameTest, ZentCommandsCarryThePreambleOnEveryType) {
  for (uint8_t type : {0, 1, 2, 3, 5}) {
    SetDeviceType(type);
    EXPECT_EQ(BuildDescriptorInfoRequest(Slot0(), 0x01020304), 13);
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{0, 0, 0, 0, 0x0D, 0x00, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01, 0x0E}))
        << int{type};
    EXPECT_EQ(Buffer0().readLength, 38);
    EXPECT_EQ(Buffer0().timeoutMs, 2000);
  }
}

// The frame is 4 + 2 + 2 + 8 + 1 = 17 bytes, 0x11, and its checksum comes to 0xEC. The read length
// of 6 covers the answer alone; the log data is fetched by later reads.
TEST_F(FrameTest, FirstLogFileArgumentsGoMostSignificantByteFirst) {
  EXPECT_EQ(BuildFirstLogFileRequest(Slot0(), 0x00000100, 40000), 17);
  const uint8_t sum = static_cast<uint8_t>(0x0F + 0x01 + 0x9C + 0x40);
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0, 0, 0, 0, 0x11, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                          0x00, 0x9C, 0x40, sum}));
  EXPECT_EQ(Buffer0().readLength, 6);
  EXPECT_EQ(Buffer0().timeoutMs, 5000);
}

TEST_F(FrameTest, EightBitChecksumWrapsAndIgnoresTheLength) {
  // 0x0F + 0xFF * 8 = 0x807: the byte is 0x07, whatever the length says.
  EXPECT_EQ(BuildFirstLogFileRequest(Slot0(), 0xFFFFFFFF, 0xFFFFFFFF), 17);
  // Byte 16 is the last of the frame. Had the length 0x11 been summed as well, it would be 0x18.
  EXPECT_EQ(Buffer0().request[16], 0x07);
}

// Both types fill the same 16,384 bytes, so the gateway's four zeros are paid for with payload: 4
// + 2 + 2 + 16374 + 2 against 2 + 2 + 16378 + 2. The length 0x4000 appears as 0x00, 0x40.
TEST_F(FrameTest, FullGatewayDataBlockIsExactly16384Bytes) {
  struct Case {
    uint8_t type;
    size_t payload;
    size_t dataOffset;
  };
  for (const Case c : {Case{kGateway, 16374, 8}, Case{kOtherType, 16378, 4}}) {
    SetDeviceType(c.type);
    std::vector<uint8_t> block(c.payload);
    // Neighbouring bytes differ, so data copied one position off would not compare equal.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(BuildGatewayDataBlockRequest(Slot0(), block), 16384) << int{c.type};
    const uint8_t* frame = Buffer0().request;
    // The length and command take the four bytes before the data, so p is 4 for the gateway and 0
    // for the other type, which is also the size of the preamble.
    const size_t p = c.dataOffset - 4;
    EXPECT_EQ(frame[p], 0x00);
    EXPECT_EQ(frame[p + 1], 0x40);
    EXPECT_EQ(frame[p + 2], 0x13);
    EXPECT_EQ(frame[p + 3], 0x00);
    for (size_t i = 0; i < p; ++i) EXPECT_EQ(frame[i], 0) << "preamble byte " << i;
    EXPECT_EQ(std::vector<uint8_t>(frame + c.dataOffset, frame + c.dataOffset + c.payload), block);
    // Data blocks carry a 16-bit sum, low byte first, where the small requests have 8 bits. It
    // starts from the command bytes 0x13 and 0x00; bits above 16 are dropped.
    uint32_t sum = 0x13;
    for (uint8_t byte : block) sum += byte;
    EXPECT_EQ(frame[16382], static_cast<uint8_t>(sum));
    EXPECT_EQ(frame[16383], static_cast<uint8_t>(sum >> 8));
    EXPECT_EQ(Buffer0().writeLength, 16384);
    EXPECT_EQ(Buffer0().readLength, 5);
    EXPECT_EQ(Buffer0().timeoutMs, 2000);
  }
}

// A short block after a long one must not leave old bytes behind it, nor an old answer in the
// response area. SetUp fills the request area alone, so the response is filled here. The frame is
// 4 + 2 + 2 + 2 + 2 = 12 bytes, which makes byte 12 the first one past it.
TEST_F(FrameTest, GatewayRequestsStartFromClearedExchangeAreas) {
  std::memset(Buffer0().response, 0xEE, sizeof Buffer0().response);
  SetDeviceType(kGateway);
  const uint8_t shortBlock[] = {0xAA, 0xBB};
  ASSERT_EQ(BuildGatewayDataBlockRequest(Slot0(), shortBlock), 12);
  const uint8_t* request = Buffer0().request;
  const uint8_t* response = Buffer0().response;
  EXPECT_EQ(request[12], 0) << "the request area after the request is cleared";
  EXPECT_EQ(request[16383], 0);
  EXPECT_EQ(request[16384], 0xEE) << "only the first 16,384 bytes are cleared";
  EXPECT_EQ(response[0], 0);
  EXPECT_EQ(response[16383], 0);
  EXPECT_EQ(response[16384], 0xEE);
}

// The two-step way saves a copy: the first call returns where the data goes, the caller writes it
// there, and the second call adds length and checksum. Both calls need the same request, and the
// second needs the number of bytes written. Here the length is 2 + 2 + 2 + 2 = 8 and the sum 0x13
// + 0x01 + 0x02 = 0x16.
TEST_F(FrameTest, DataCanBePlacedBeforeTheRequestIsFinished) {
  SetDeviceType(kOtherType);
  uint8_t* data = BeginLongRequest(Slot0(), zent::kGatewayDataBlock);
  EXPECT_EQ(data, Buffer0().request + 4);
  data[0] = 0x01;
  data[1] = 0x02;
  ASSERT_EQ(FinishLongRequest(Slot0(), zent::kGatewayDataBlock, 2), 8);
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x08, 0x00, 0x13, 0x00, 0x01, 0x02, 0x16, 0x00}));
}

// 0x00018000 goes out as 00 80 01 00 and the 8-bit checksum is 0xA4. Without the preamble the
// frame is 9 bytes, and the length byte says so.
TEST_F(FrameTest, GatewayPrepareCarriesTheImageSizeLowByteFirst) {
  SetDeviceType(kGateway);
  ASSERT_EQ(BuildGatewayPrepareRequest(Slot0(), 0x00018000), 13);
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0, 0, 0, 0, 0x0D, 0x00, 0x10, 0x13, 0x00, 0x80, 0x01, 0x00,
                                          static_cast<uint8_t>(0x10 + 0x13 + 0x80 + 0x01)}));
  SetDeviceType(kOtherType);
  ASSERT_EQ(BuildGatewayPrepareRequest(Slot0(), 0x00018000), 9);
  EXPECT_EQ(Buffer0().request[0], 0x09);
}

// The type is set to the gateway on purpose, as that is where a preamble would appear. 20000 is
// 0x4E20, and even this small request ends in a 16-bit sum: 0x10 + 0x12 + 0x20 + 0x4E = 0x90.
TEST_F(FrameTest, ConfigurationRequestsNeverCarryThePreamble) {
  SetDeviceType(kGateway);
  ASSERT_EQ(BuildConfigurationPrepareRequest(Slot0(), 20000), 10);
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x0A, 0x00, 0x10, 0x12, 0x20, 0x4E, 0x00, 0x00, 0x90, 0x00}));
  EXPECT_EQ(Buffer0().timeoutMs, 500);

  // 3622 bytes are what remains of 20000 after one full block of 16,378. With 6 bytes around them
  // the length is 3628, or 0x0E2C. The sum, 923,630, overflows 16 bits and is sent as 0x17EE, low
  // byte first.
  std::vector<uint8_t> last(3622, 0xFF);
  ASSERT_EQ(BuildConfigurationBlockRequest(Slot0(), last), 3628);
  const uint8_t* frame = Buffer0().request;
  EXPECT_EQ(frame[0], 0x2C);
  EXPECT_EQ(frame[1], 0x0E);
  EXPECT_EQ(frame[2], 0x12);
  EXPECT_EQ(frame[3], 0x02);
  const uint16_t sum = static_cast<uint16_t>(0x12 + 0x02 + 3622 * 0xFF);
  EXPECT_EQ(frame[3626], static_cast<uint8_t>(sum));
  EXPECT_EQ(frame[3627], static_cast<uint8_t>(sum >> 8));
  EXPECT_EQ(Buffer0().readLength, 5);
  EXPECT_EQ(Buffer0().timeoutMs, 200);
}

// The short form has five bytes in front of the data, the last of them the data count, and no
// checksum after it: 5 + 3 = 8, the value of the first byte.
TEST_F(FrameTest, LoggerDataBlockCountsItsBytes) {
  const uint8_t block[] = {0x10, 0x20, 0x30};
  ASSERT_EQ(BuildLoggerDataBlockRequest(Slot0(), block), 8);
  EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x08, 0x78, 0x00, 0x00, 0x03, 0x10, 0x20, 0x30}));
  EXPECT_EQ(Buffer0().readLength, 5);
}

// A refused request returns 0 and leaves writeLength at 0, so there is nothing to send. The
// gateway's frame adds 10 bytes to the data (4 + 2 + 2 + 2), which makes this block one byte too
// long for the exchange area.
TEST_F(FrameTest, OversizedRequestsAreNotBuilt) {
  SetDeviceType(kGateway);
  std::vector<uint8_t> tooLong(kExchangeAreaSize - 10 + 1);
  EXPECT_EQ(BuildGatewayDataBlockRequest(Slot0(), tooLong), 0);
  EXPECT_EQ(Buffer0().writeLength, 0);
  // The short form's length is a single byte: 251 + 5 = 256 does not fit in it, while 250 + 5 =
  // 255 is the longest that does.
  std::vector<uint8_t> tooLongShort(251);
  EXPECT_EQ(BuildLoggerDataBlockRequest(Slot0(), tooLongShort), 0);
  EXPECT_EQ(Buffer0().writeLength, 0);
  std::vector<uint8_t> longestShort(250);
  EXPECT_EQ(BuildLoggerDataBlockRequest(Slot0(), longestShort), 255);
}

}  // namespace
}  // namespace korvane
