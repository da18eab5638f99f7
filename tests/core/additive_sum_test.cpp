// SPDX-License-Identifier: MIT
#include "core/additive_sum.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/case_names.h"

namespace korvane {
namespace {

struct SumCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t sum8;
  uint16_t sum16;
};
KORVANE_PRINT_ROW_AS_NAME(SumCase)

class AdditiveSums : public ::testing::TestWithParam<SumCase> {};

TEST_P(AdditiveSums, AddBytesWithoutComplement) {
  const SumCase& c = GetParam();
  const auto count = static_cast<uint16_t>(c.bytes.size());
  EXPECT_EQ(AdditiveSum8(c.bytes.data(), count), c.sum8);
  EXPECT_EQ(AdditiveSum16(c.bytes.data(), count), c.sum16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdditiveSums,
    ::testing::Values(
        SumCase{.name = "abc", .bytes = {0x61, 0x62, 0x63}, .sum8 = 0x26, .sum16 = 0x0126},
        SumCase{.name = "carry", .bytes = {0xFF, 0x01}, .sum8 = 0x00, .sum16 = 0x0100},
        SumCase{.name = "empty", .bytes = {}, .sum8 = 0x00, .sum16 = 0x0000},
        SumCase{.name = "ones256", .bytes = std::vector<uint8_t>(256, 0x01), .sum8 = 0x00, .sum16 = 0x0100},
        SumCase{.name = "ff256", .bytes = std::vector<uint8_t>(256, 0xFF), .sum8 = 0x00, .sum16 = 0xFF00},
        SumCase{.name = "ff258", .bytes = std::vector<uint8_t>(258, 0xFF), .sum8 = 0xFE, .sum16 = 0x00FE}),
    korvane::testing::RowName());

TEST(AdditiveSum, CoversTheWholeSixteenBitCount) {
  std::vector<uint8_t> bytes(65535, 0x01);
  EXPECT_EQ(AdditiveSum16(bytes.data(), 65535), 65535);
  EXPECT_EQ(AdditiveSum8(bytes.data(), 65535), 0xFF);
}

// Totals on both sides of the 64-byte chunks the sum works in, with the
// largest byte value, up to a whole 512 KiB image.
class ByteTotals : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ByteTotals, AddEveryByteAcrossChunkEdges) {
  const std::size_t count = GetParam();
  std::vector<uint8_t> bytes(count + 1, 0xFF);
  bytes[count] = 0x7E;  // beyond the count: must not be added
  EXPECT_EQ(ByteTotal(bytes.data(), count), 255u * count);
  if (count > 0) {
    bytes[count - 1] = 0x01;  // the last byte counted, in the tail or a chunk
    EXPECT_EQ(ByteTotal(bytes.data(), count), 255u * (count - 1) + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ByteTotals, ::testing::Values(0, 1, 63, 64, 65, 127, 128, 129, 490, 524288),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                           return "Bytes" + std::to_string(row.param);
                         });

}  // namespace
}  // namespace korvane
