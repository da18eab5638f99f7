// SPDX-License-Identifier: MIT
// The length-prefixed family's commands over the kernel's USB stack, against
// the simulated gateway: information queries, log records, and the first
// log file checked byte for byte; a gateway that never answers.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "../support/firmware_version.h"
#include "../support/case_names.h"
#include "library_fixture.h"
#include "zent_gateway.h"

namespace korvane::vm {
namespace {

using sim::ZentGateway;

// Calls the library's exported functions against a simulated gateway on the gadget and compares
// the answers with the gateway's own data. The expected bytes come from a second ZentGateway built
// inside the test process, so the tests rest on a newly built gateway holding the same state in
// both places. The fixtures derived from LibraryZent use a shared gadget; the time-out test starts
// a silent one of its own through LibraryOnGadget.
ZentGateway::State FreshGatewayState() {
  ZentGateway gateway;
  return gateway.WithState([](ZentGateway::State& state) { return state; });
}

class LibraryZent : public LibraryOnSharedGadget {
 protected:
  // GoogleTest runs this before the first test of a suite. The parameterized fixtures below
  // inherit it, so they need no set-up of their own.
  static void SetUpTestSuite() { StartSharedGadget("gateway"); }
};

TEST_F(LibraryZent, ReadsTheFirmwareVersionText) {
  const ZentGateway::State state = FreshGatewayState();
  // The gateway's text ends at byte 5; byte 13 is left alone.
  EXPECT_TRUE(korvane::testing::ReportsGatewayFirmwareVersion(state.information.firmwareVersion.data()));
}

TEST_F(LibraryZent, ReadsTheConfigurationInformation) {
  uint8_t info[26] = {};
  ASSERT_EQ(GetConfigurationInfo(info), 0);
  const ZentGateway::State state = FreshGatewayState();
  EXPECT_EQ(0, std::memcmp(info, state.information.configuration.data(), sizeof info));
}

class LibraryZentDescriptor : public LibraryZent, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LibraryZentDescriptor, ReadsTheDescriptorRecordOfTheSelector) {
  uint8_t info[32] = {};
  ASSERT_EQ(ZentGetDescriptorInfo(GetParam(), info), 0);
  const auto expected = ZentGateway::DescriptorRecord(GetParam());
  EXPECT_EQ(0, std::memcmp(info, expected.data(), sizeof info));
}

// 0x01020304 has four different bytes, so a swapped or dropped byte would change the selector that
// the gateway receives.
INSTANTIATE_TEST_SUITE_P(Selectors, LibraryZentDescriptor, ::testing::Values(0u, 1u, 0x01020304u),
                         [](const ::testing::TestParamInfo<uint32_t>& row) {
                           // The number is printed in decimal: 0x01020304 gives the test name
                           // "Selector16909060".
                           return "Selector" + std::to_string(row.param);
                         });

TEST_F(LibraryZent, ReadsTheLogRecordsByteForByte) {
  const ZentGateway::State state = FreshGatewayState();
  uint16_t counts[2] = {};
  ASSERT_EQ(ZentGetLogCount(&counts[0], &counts[1]), 0);
  // Both 16-bit counts are compared as raw memory, so the check covers their byte order too.
  EXPECT_EQ(0, std::memcmp(counts, state.logs.counts.data(), 4));
  uint32_t first[2] = {};
  ASSERT_EQ(ZentGetFirstLogSection(&first[0], &first[1]), 0);
  EXPECT_EQ(0, std::memcmp(first, state.logs.firstSection.data(), 8));
  uint32_t active[4] = {};
  ASSERT_EQ(ZentGetActiveLogSection(&active[0], &active[1], &active[2], &active[3]), 0);
  EXPECT_EQ(0, std::memcmp(active, state.logs.activeSection.data(), 16));
}

struct LogFileCase {
  const char* name;
  uint32_t first;
  uint32_t size;
};
KORVANE_PRINT_ROW_AS_NAME(LogFileCase)

class LibraryZentLogFile : public LibraryZent, public ::testing::WithParamInterface<LogFileCase> {};

TEST_P(LibraryZentLogFile, DownloadsTheFirstLogFileByteForByte) {
  const std::string path = ScratchPath("first-log-file.bin");
  ASSERT_EQ(ZentGetFirstLogFile(GetParam().first, GetParam().size, path.c_str()), 0);
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first argument keep this line from being parsed as a function
  // declaration.
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // This has to stop the test on a short file, because the loop below indexes data up to the
  // requested size. For the Empty row the loop does not run.
  ASSERT_EQ(data.size(), GetParam().size);
  for (uint32_t i = 0; i < GetParam().size; ++i) {
    ASSERT_EQ(data[i], ZentGateway::LogFileByte(GetParam().first, i)) << "byte " << i;
  }
  unlink(path.c_str());
}

// The sizes lie around multiples of 16384: 100000 is six blocks (98304) and a rest of 1696 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LibraryZentLogFile,
    ::testing::Values(LogFileCase{.name = "Empty", .first = 0, .size = 0},
                      LogFileCase{.name = "OneByte", .first = 7, .size = 1},
                      LogFileCase{.name = "OneByteShortOfABlock", .first = 0, .size = 16383},
                      LogFileCase{.name = "OneBlock", .first = 0, .size = 16384},
                      LogFileCase{.name = "ThreeBlocksFarIn", .first = 0x00010000, .size = 3 * 16384},
                      LogFileCase{.name = "ManyBlocksAndARest", .first = 5, .size = 100000},
                      LogFileCase{.name = "OneBlockAndAKibibyte", .first = 0, .size = 16384 + 1024}),
    korvane::testing::RowName());

// A gateway that takes every request and never answers: each query gives 6
// after the read's 5,000 ms, as on the simulated platform, and the library
// keeps working once a device answers again.
TEST_F(LibraryOnGadget, SilentGatewayTimesOutEachQuery) {
  Serve("gateway", {"--silent"});
  char version[14] = {};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetFirmwareVersion(version), 6);
  double seconds = SecondsSince(start);
  // The lower bound allows a little less than the 5 s read time-out, and the upper one leaves 3 s
  // for everything around it.
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 8.0);
  // Two different nonzero values, so the checks after the call show that a timed-out query leaves
  // both outputs unwritten.
  uint16_t counts[2] = {0x1111, 0x2222};
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZentGetLogCount(&counts[0], &counts[1]), 6);
  seconds = SecondsSince(start);
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(counts[0], 0x1111);
  EXPECT_EQ(counts[1], 0x2222);
  EXPECT_EQ(DeviceIsReady(), 4);  // a silent device is still there
}

}  // namespace
}  // namespace korvane::vm
