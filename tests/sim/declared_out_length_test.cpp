// SPDX-License-Identifier: MIT
// The length a request frame declares in its first bytes, by which the USB
// gadget ends a transfer of whole packets that no short packet ends.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "logger_bootloader.h"
#include "mx_logger.h"
#include "support/case_names.h"

namespace korvane::sim {
namespace {

// Gives a device model the first bytes of a request and checks the total length it reads from
// them. The flag in each row picks the logger or the bootloader, and both are asked through the
// same DeviceModel call. A result of 0 means that no length is known, either because too few bytes
// have arrived or because the endpoint is not the request endpoint.
struct DeclaredCase {
  const char* name;
  bool bootloader;
  uint8_t endpoint;
  std::vector<uint8_t> head;
  std::size_t declared;
};
KORVANE_PRINT_ROW_AS_NAME(DeclaredCase)

class DeclaredOutLength : public ::testing::TestWithParam<DeclaredCase> {};

TEST_P(DeclaredOutLength, ReadsTheFramesLengthField) {
  std::unique_ptr<DeviceModel> model;
  if (GetParam().bootloader) {
    // The two models keep the length in different places: the bootloader in byte 0, the logger in
    // bytes 1 and 2.
    model = std::make_unique<LoggerBootloader>();
  } else {
    model = std::make_unique<MxLogger>();
  }
  EXPECT_EQ(model->DeclaredOutLength(GetParam().endpoint, GetParam().head), GetParam().declared);
}

// For the logger, 0x0C then 0x02 reads as 0x020C. The first row's bytes would give 0x0004 if read
// high byte first, so it catches a swapped order. Two bytes are not enough for the logger, while
// one is for the bootloader.
INSTANTIATE_TEST_SUITE_P(
    Heads, DeclaredOutLength,
    ::testing::Values(
        DeclaredCase{.name = "LoggerLengthLowByteFirst",
                     .bootloader = false,
                     .endpoint = 0x02,
                     .head = {0x07, 0x00, 0x04, 0x0C},
                     .declared = 0x0400},  // bytes 1-2, low first
        DeclaredCase{.name = "LoggerLengthBothBytes",
                     .bootloader = false,
                     .endpoint = 0x02,
                     .head = {0x07, 0x0C, 0x02},
                     .declared = 0x020C},
        DeclaredCase{.name = "LoggerTooFewBytesYet",
                     .bootloader = false,
                     .endpoint = 0x02,
                     .head = {0x07, 0x0C},
                     .declared = 0},  // too few bytes yet
        DeclaredCase{.name = "LoggerNotTheRequestEndpoint",
                     .bootloader = false,
                     .endpoint = 0x03,
                     .head = {0x07, 0x00, 0x04},
                     .declared = 0},  // not the request endpoint
        DeclaredCase{.name = "BootloaderLengthInByte0",
                     .bootloader = true,
                     .endpoint = 0x02,
                     .head = {0x40, 0x78, 0x00, 0x00},
                     .declared = 0x40},  // byte 0
        DeclaredCase{.name = "BootloaderNothingYet", .bootloader = true, .endpoint = 0x02, .head = {}, .declared = 0},
        DeclaredCase{.name = "BootloaderNotTheRequestEndpoint",
                     .bootloader = true,
                     .endpoint = 0x03,
                     .head = {0x40, 0x78},
                     .declared = 0}),
    korvane::testing::RowName());

}  // namespace
}  // namespace korvane::sim
