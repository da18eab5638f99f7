#include <gtest/gtest.h>

#include <vector>

#include "core/additive_sum.h"

namespace korvane {
namespace {

struct SumCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t sum8;
  uint16_t sum16;
};

class AdditiveSums : public ::testing::TestWithParam<SumCase> {};

TEST_P(AdditiveSums, AddBytesWithoutComplement) {
  const SumCase& c = GetParam();
  const auto count = static_cast<uint16_t>(c.bytes.size());
  EXPECT_EQ(AdditiveSum8(c.bytes.data(), count), c.sum8);
  EXPECT_EQ(AdditiveSum16(c.bytes.data(), count), c.sum16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdditiveSums,
    ::testing::Values(SumCase{"abc", {0x61, 0x62, 0x63}, 0x26, 0x0126},
                      SumCase{"carry", {0xFF, 0x01}, 0x00, 0x0100},
                      SumCase{"empty", {}, 0x00, 0x0000},
                      SumCase{"ones256", std::vector<uint8_t>(256, 0x01), 0x00, 0x0100},
                      SumCase{"ff256", std::vector<uint8_t>(256, 0xFF), 0x00, 0xFF00},
                      SumCase{"ff258", std::vector<uint8_t>(258, 0xFF), 0xFE, 0x00FE}),
    [](const auto& p) { return std::string(p.param.name); });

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

INSTANTIATE_TEST_SUITE_P(Counts, ByteTotals, ::testing::Values(0, 1, 63, 64, 65, 127, 128, 129, 490, 524288));

}  // namespace
}  // namespace korvane
