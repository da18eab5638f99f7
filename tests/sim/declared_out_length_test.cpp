// The length a request frame declares in its first bytes, by which the USB
// gadget ends a transfer of whole packets that no short packet ends.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "logger_bootloader.h"
#include "mx_logger.h"

namespace korvane::sim {
namespace {

struct DeclaredCase {
  bool bootloader;
  uint8_t endpoint;
  std::vector<uint8_t> head;
  std::size_t declared;
};

class DeclaredOutLength : public ::testing::TestWithParam<DeclaredCase> {};

TEST_P(DeclaredOutLength, ReadsTheFramesLengthField) {
  std::unique_ptr<DeviceModel> model;
  if (GetParam().bootloader) {
    model = std::make_unique<LoggerBootloader>();
  } else {
    model = std::make_unique<MxLogger>();
  }
  EXPECT_EQ(model->DeclaredOutLength(GetParam().endpoint, GetParam().head), GetParam().declared);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, DeclaredOutLength,
    ::testing::Values(DeclaredCase{false, 0x02, {0x07, 0x00, 0x04, 0x0C}, 0x0400},  // bytes 1-2, low first
                      DeclaredCase{false, 0x02, {0x07, 0x0C, 0x02}, 0x020C},
                      DeclaredCase{false, 0x02, {0x07, 0x0C}, 0},                    // too few bytes yet
                      DeclaredCase{false, 0x03, {0x07, 0x00, 0x04}, 0},              // not the request endpoint
                      DeclaredCase{true, 0x02, {0x40, 0x78, 0x00, 0x00}, 0x40},      // byte 0
                      DeclaredCase{true, 0x02, {}, 0},
                      DeclaredCase{true, 0x03, {0x40, 0x78}, 0}));

}  // namespace
}  // namespace korvane::sim
