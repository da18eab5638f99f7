// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "support/frame_numbering.h"
#include "support/library_access.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"
#include "mx_logger.h"
#include "support/sim_fixture.h"

namespace korvane {
namespace {

// The sum covers everything before it: 0x41 + 0x09 + 0x1A + 0x10 + 0x20 + 0x30 = 0xC4. The builder
// returns the frame length, 3 + 6 = 9, and advances the counter it was given by one.
TEST(SequencedFrame, HasLengthCodePayloadAndTrailingSum) {
  uint8_t frame[300] = {};
  uint8_t counter = 0x41;
  AbandonedAnswers abandoned;
  const uint8_t payload[] = {0x10, 0x20, 0x30};
  EXPECT_EQ(BuildSequencedFrame(frame, 0x1A, payload, counter, abandoned), 9);
  EXPECT_EQ(counter, 0x42);
  const std::vector<uint8_t> expected = {0x41, 0x09, 0x00, 0x1A, 0x00, 0x10, 0x20, 0x30, 0xC4};
  EXPECT_EQ(std::vector<uint8_t>(frame, frame + 9), expected);
}

TEST(SequencedFrame, OfTwoHundredFiftySixBytesCarriesTheHighLengthByte) {
  uint8_t frame[300] = {};
  uint8_t counter = 255;
  AbandonedAnswers abandoned;
  // 250 payload bytes and 6 others make exactly 256, the smallest length whose high byte is not
  // zero.
  std::vector<uint8_t> payload(250, 0x01);
  EXPECT_EQ(BuildSequencedFrame(frame, 0x16, payload, counter, abandoned), 256);
  EXPECT_EQ(counter, 0) << "255 is followed by 0";
  EXPECT_EQ(frame[1], 0x00);
  EXPECT_EQ(frame[2], 0x01);
  // The terms are the sequence, the high length byte, the code and 250 ones; the low length byte
  // adds nothing. The total of 528 leaves 16 in the byte.
  EXPECT_EQ(frame[255], static_cast<uint8_t>(255 + 0x01 + 0x16 + 250));
}

class MxExchangeTest : public testing::SimFixture {
 protected:
  // The logger must be attached before slot 0 is opened, since opening needs a device on the bus.
  void SetUp() override {
    SimFixture::SetUp();
    logger = std::make_shared<sim::MxLogger>();
    Attach(testing::kLoggerProductId, logger);
    OpenSlot0();
  }
  std::shared_ptr<sim::MxLogger> logger;
};

TEST_F(MxExchangeTest, WithoutADeviceGives7AndLeavesTheCounter) {
  CloseDevice(0);
  // The present value is remembered, whatever it is, because the refusal has to leave it
  // unchanged.
  const uint8_t before = Library().sequenceCounter;
  EXPECT_EQ(MxExchange(Library(), Slot0(), mx::kGetFirmwareVersion, {}), StatusCode::NoDevice);
  EXPECT_EQ(Library().sequenceCounter, before);
  EXPECT_TRUE(bus.Records().empty());
}

TEST_F(MxExchangeTest, SendsTheFrameAndReceivesTheAnswer) {
  NumberFramesUntil(0);
  // The answer is an optional last argument: the test above leaves it out, while here it reports
  // the byte count and the sequence of what arrived.
  MxAnswer answer;
  EXPECT_EQ(MxExchange(Library(), Slot0(), mx::kGetFirmwareVersion, {}, &answer), StatusCode::Success);
  EXPECT_EQ(answer.received, 15u);
  EXPECT_EQ(answer.sequence, 0);
  EXPECT_EQ(Library().sequenceCounter, 1);
  ASSERT_EQ(bus.Writes(0x02).size(), 1u);
  EXPECT_EQ(bus.Writes(0x02)[0], (std::vector<uint8_t>{0x00, 0x06, 0x00, 0x02, 0x00, 0x08}));
}

}  // namespace
}  // namespace korvane
