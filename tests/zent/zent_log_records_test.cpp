// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "korvane.h"
#include "support/case_names.h"
#include "zent_gateway_fixture.h"

namespace korvane {
namespace {

// Reads the log counts and log sections from a simulated gateway and checks that each value lands
// in the right output. The expected bytes are taken from the simulator's own state and compared
// raw with what the library stored. Outputs start as sentinels, which shows whether a call wrote
// to them: refusals and silence must leave them alone, while a short answer must overwrite the
// missing part with zero.
class ZentLogRecordsTest : public testing::ZentGatewayFixture {};

// Nonzero on purpose, so an output the library set to zero differs from one it never touched.
constexpr uint32_t kSentinel32 = 0xDEADBEEF;
constexpr uint16_t kSentinel16 = 0xBEEF;

TEST_F(ZentLogRecordsTest, CountsArriveByteForByte) {
  auto gateway = OpenGateway();
  const auto counts = gateway->WithState([](auto& s) { return s.logs.counts; });
  uint16_t count1 = kSentinel16, count2 = kSentinel16;
  ASSERT_EQ(::ZentGetLogCount(&count1, &count2), KORVANE_SUCCESS);
  // Comparing memory and not numbers means that a byte swap on the way through the library would
  // fail the test.
  EXPECT_EQ(std::memcmp(&count1, counts.data(), 2), 0);
  EXPECT_EQ(std::memcmp(&count2, counts.data() + 2, 2), 0);
  // Two counts of 2 bytes plus 6 bytes of framing make 10. The section reads below follow the same
  // sum: 8 + 6 = 14 and 16 + 6 = 22.
  EXPECT_EQ(ResponseReads(), std::vector<uint32_t>{10});
}

TEST_F(ZentLogRecordsTest, FirstSectionArrivesByteForByte) {
  auto gateway = OpenGateway(Variant::Other, testing::kType3ProductId);
  const auto section = gateway->WithState([](auto& s) { return s.logs.firstSection; });
  uint32_t value1 = kSentinel32, value2 = kSentinel32;
  ASSERT_EQ(::ZentGetFirstLogSection(&value1, &value2), KORVANE_SUCCESS);
  EXPECT_EQ(std::memcmp(&value1, section.data(), 4), 0);
  EXPECT_EQ(std::memcmp(&value2, section.data() + 4, 4), 0);
  EXPECT_EQ(ResponseReads(), std::vector<uint32_t>{14});
}

TEST_F(ZentLogRecordsTest, ActiveSectionValuesComeInParameterOrder) {
  auto gateway = OpenGateway();
  const auto active = gateway->WithState([](auto& s) { return s.logs.activeSection; });
  uint32_t values[4] = {kSentinel32, kSentinel32, kSentinel32, kSentinel32};
  ASSERT_EQ(::ZentGetActiveLogSection(&values[0], &values[1], &values[2], &values[3]), KORVANE_SUCCESS);
  // Value i must match the four bytes at offset 4 * i, so the third output takes bytes 8 to 11.
  // Swapped outputs would fail here unless their values were equal.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(&values[i], active.data() + 4 * i, 4), 0) << i;
  EXPECT_EQ(ResponseReads(), std::vector<uint32_t>{22});
}

struct Refusal {
  const char* name;
  uint8_t command;
};
KORVANE_PRINT_ROW_AS_NAME(Refusal)

class RefusedRecord : public testing::ZentGatewayFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRecord, GivesTheStatusByteAndLeavesTheOutputs) {
  auto gateway = OpenGateway();
  // The refusal is keyed by the same command that picks the call below, so the row's command must
  // belong to the function its case runs.
  gateway->WithState([&](auto& s) { s.behaviour.refusals[GetParam().command] = 0x5A; });
  uint16_t count1 = kSentinel16, count2 = kSentinel16;
  uint32_t v[4] = {kSentinel32, kSentinel32, kSentinel32, kSentinel32};
  uint8_t result = 0;
  switch (GetParam().command) {
    case 0x01:
      result = ::ZentGetLogCount(&count1, &count2);
      break;
    case 0x02:
      result = ::ZentGetFirstLogSection(&v[0], &v[1]);
      break;
    // Takes command 0x03, and would also take any new row that has no case of its own.
    default:
      result = ::ZentGetActiveLogSection(&v[0], &v[1], &v[2], &v[3]);
      break;
  }
  EXPECT_EQ(result, 0x5A);
  EXPECT_EQ(count1, kSentinel16);
  EXPECT_EQ(count2, kSentinel16);
  // Outputs that the chosen call never received are checked as well, which is harmless since they
  // keep their sentinels anyway.
  for (uint32_t value : v) EXPECT_EQ(value, kSentinel32);
}

INSTANTIATE_TEST_SUITE_P(Records, RefusedRecord,
                         ::testing::Values(Refusal{.name = "LogCount", .command = 0x01},
                                           Refusal{.name = "FirstLogSection", .command = 0x02},
                                           Refusal{.name = "ActiveLogSection", .command = 0x03}),
                         korvane::testing::RowName());

TEST_F(ZentLogRecordsTest, ShortAnswerCopiesWhatArrivedAndZeroBeyond) {
  auto gateway = OpenGateway();
  // Seven bytes are five of framing and two of data, so the first count arrives whole and the
  // second not at all. The second must then read 0, not the sentinel.
  gateway->WithState([](auto& s) { s.behaviour.shortAnswers[0x01] = 7; });
  uint16_t count1 = kSentinel16, count2 = kSentinel16;
  ASSERT_EQ(::ZentGetLogCount(&count1, &count2), KORVANE_SUCCESS);
  const auto counts = gateway->WithState([](auto& s) { return s.logs.counts; });
  EXPECT_EQ(std::memcmp(&count1, counts.data(), 2), 0);
  EXPECT_EQ(count2, 0);
}

TEST_F(ZentLogRecordsTest, SilentDeviceGives6) {
  OpenScripted(testing::kGatewayProductId);
  uint16_t count1 = kSentinel16, count2 = kSentinel16;
  EXPECT_EQ(::ZentGetLogCount(&count1, &count2), KORVANE_NO_ANSWER);
  EXPECT_EQ(count1, kSentinel16);
}

}  // namespace
}  // namespace korvane
