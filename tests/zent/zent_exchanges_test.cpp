// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "support/library_access.h"
#include "support/sim_fixture.h"
#include "usb/connection.h"
#include "zent/length_prefixed_frame.h"
#include "zent/zent_exchanges.h"
#include "zent/zent_request_builders.h"
#include "zent/zent_requests.h"

namespace korvane {
namespace {

// Checks how the three exchange functions turn an answer, or the lack of one, into a status. A
// test opens a scripted device into slot 0, queues answer bytes if a reply is wanted, builds a
// request into the slot and then runs the exchange. The exchange takes nothing but the slot, so
// the request and answer must be in place first.
constexpr uint16_t kOtherProductId = 0x07C2;

class ZentExchangeTest : public testing::SimFixture {};

TEST_F(ZentExchangeTest, ShortFormJudgesResponseByteThree) {
  auto device = OpenScripted(kOtherProductId);
  device->AnswerNext({0x05, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00});
  BuildZentRequest(Slot0(), zent::kLoggerStart);
  EXPECT_EQ(ShortFormExchange(Slot0()), StatusCode::Success);
  // A nonzero byte 3 is not passed on as a status: 0x01 gives NoAnswer, the same result as
  // silence.
  device->AnswerNext({0x05, 0x84, 0x00, 0x01, 0x00, 0x00, 0x00});
  BuildZentRequest(Slot0(), zent::kLoggerStart);
  EXPECT_EQ(ShortFormExchange(Slot0()), StatusCode::NoAnswer);
  EXPECT_EQ(device->Received().back(), (std::vector<uint8_t>{0x04, 0x84, 0x00, 0x00}));
}

TEST_F(ZentExchangeTest, NothingMovedGives6InEveryExchange) {
  OpenScripted(testing::kGatewayProductId);  // silent: the read times out
  BuildZentRequest(Slot0(), zent::kLoggerEnd);
  EXPECT_EQ(ShortFormExchange(Slot0()), StatusCode::NoAnswer);
  BuildGatewayPrepareRequest(Slot0(), 100);
  EXPECT_EQ(LongFormStatusExchange(Slot0()), StatusCode::NoAnswer);
  // With the device closed SendOnly fails at the write, while the two exchanges above fail for
  // want of an answer.
  CloseDevice(Slot0(), JobHold::Free);
  BuildGatewayStartRequest(Slot0());
  EXPECT_EQ(SendOnly(Slot0()), StatusCode::NoAnswer) << "no device: nothing is written";
}

TEST_F(ZentExchangeTest, LongFormOnGatewayPassesStatusByteFour) {
  auto device = OpenScripted(testing::kGatewayProductId);
  device->AnswerNext({0, 0, 0, 0, 0x00});
  BuildGatewayPrepareRequest(Slot0(), 100);
  EXPECT_EQ(LongFormStatusExchange(Slot0()), StatusCode::Success);
  device->AnswerNext({0, 0, 0, 0, 0x2B});
  BuildGatewayPrepareRequest(Slot0(), 100);
  EXPECT_EQ(LongFormStatusExchange(Slot0()), DeviceStatus(0x2B));
}

TEST_F(ZentExchangeTest, LongFormOnOtherTypesAcceptsAnyAnswer) {
  auto device = OpenScripted(kOtherProductId);
  // Bytes 3 and 4 are both nonzero, so Success shows that neither is judged for this product id.
  device->AnswerNext({0, 0, 0, 0x01, 0x2B});
  BuildConfigurationPrepareRequest(Slot0(), 100);
  EXPECT_EQ(LongFormStatusExchange(Slot0()), StatusCode::Success);
}

TEST_F(ZentExchangeTest, SendOnlyReadsNothing) {
  auto device = OpenScripted(testing::kGatewayProductId);
  BuildGatewayStartRequest(Slot0());
  EXPECT_EQ(SendOnly(Slot0()), StatusCode::Success);
  // Byte 4 holds the total length, 9, and the last byte is the sum from byte 6 on: 0x61 + 0x01 =
  // 0x62.
  EXPECT_EQ(device->Received().back(), (std::vector<uint8_t>{0, 0, 0, 0, 0x09, 0, 0x61, 0x01, 0x62}));
  for (const auto& record : bus.Records()) EXPECT_NE(record.kind, sim::RecordKind::Read);
}

}  // namespace
}  // namespace korvane
