// SPDX-License-Identifier: MIT
// What a pipe keeps between commands through the Win32 backend: the rest of
// an answer longer than its read (WinUSB keeps it for the next read, and
// only a flush discards it) and a halted endpoint (WinUSB fails every
// transfer on it until the pipe is reset), and transfers that complete
// before their call returns.
#include <cstring>

#include "device_path_fixture.h"
#include "mx_logger.h"
#include "support/case_names.h"

namespace korvane::windows {
namespace {

using sim::MxLogger;

class PipeState : public DevicePath {
 protected:
  void SetUp() override {
    DevicePath::SetUp();
    Attach("logger");
  }

  // The serial number answer, checked byte for byte against the device's.
  void ExpectTheSerialNumber() {
    uint8_t serial[128];
    std::memset(serial, 0x5A, sizeof serial);
    ASSERT_EQ(MxGetSerialNumber(serial), 0);
    EXPECT_EQ(0, std::memcmp(serial, MxLogger::Identity{}.serial.data(), sizeof serial));
  }
};

struct SurplusCase {
  const char* name;
  uint32_t surplus;  // bytes the answer carries beyond the read
};
KORVANE_PRINT_ROW_AS_NAME(SurplusCase)

class Surplus : public PipeState, public ::testing::WithParamInterface<SurplusCase> {};

TEST_P(Surplus, DoesNotReachTheNextCommand) {
  KorvaneDoubleFault(0, kDoubleSurplus, kResponsePipe, GetParam().surplus);
  uint16_t version1 = 0;
  uint8_t version2 = 0, version3 = 0, version4 = 0;
  ASSERT_EQ(MxGetFirmwareVersion(&version1, &version2, &version3, &version4), 0);
  EXPECT_EQ(version1, MxLogger::Identity{}.firmwareMajor);
  ExpectTheSerialNumber();
  EXPECT_EQ(Counters().pendingTransfers, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Surplus,
                         ::testing::Values(SurplusCase{.name = "OneByte", .surplus = 1},
                                           SurplusCase{.name = "LessThanAPacket", .surplus = 40},
                                           SurplusCase{.name = "MoreThanTheNextAnswer", .surplus = 300}),
                         korvane::testing::RowName());

struct StallCase {
  const char* name;
  uint8_t pipe;
};
KORVANE_PRINT_ROW_AS_NAME(StallCase)

class Stall : public PipeState, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, FailsItsCommandAtOnceAndIsResetOnce) {
  KorvaneDoubleFault(0, kDoubleStall, GetParam().pipe, 0);
  const int resetsBefore = Counters().pipeResets;
  uint8_t serial[128];
  std::memset(serial, 0x5A, sizeof serial);
  const Stopwatch watch;
  EXPECT_EQ(MxGetSerialNumber(serial), 6);
  EXPECT_LT(watch.Seconds(), 1.0) << "a stall fails at once, not at the time-out";
  EXPECT_EQ(serial[0], 0x5A);
  EXPECT_EQ(Counters().pipeResets - resetsBefore, 1);
  EXPECT_EQ(Counters().pendingTransfers, 0);
  ExpectTheSerialNumber();
  EXPECT_EQ(Counters().pipeResets - resetsBefore, 1) << "a working pipe is not reset";
  EXPECT_EQ(DeviceIsReady(), 4);
}

INSTANTIATE_TEST_SUITE_P(Table, Stall,
                         ::testing::Values(StallCase{.name = "RequestPipe", .pipe = kRequestPipe},
                                           StallCase{.name = "ResponsePipe", .pipe = kResponsePipe}),
                         korvane::testing::RowName());

// WinUSB may complete an overlapped transfer before its call returns (TRUE,
// the record already complete): the doubles do so for a one-packet write
// with none before it and for a read whose answer is there as it starts.
struct AtOnceCase {
  const char* name;
  uint32_t answerLatencyMs;
  int readsDoneAtOnce;  // of the command's one read
};
KORVANE_PRINT_ROW_AS_NAME(AtOnceCase)

class DoneAtOnce : public PipeState, public ::testing::WithParamInterface<AtOnceCase> {};

TEST_P(DoneAtOnce, TheCommandGetsItsAnswer) {
  KorvaneDoubleFault(0, kDoubleAnswerLatencyMs, 0, GetParam().answerLatencyMs);
  const KorvaneDoubleCounters before = Counters();
  ExpectTheSerialNumber();
  const KorvaneDoubleCounters after = Counters();
  EXPECT_EQ(after.writesDoneAtOnce - before.writesDoneAtOnce, 1) << "the request, one packet";
  EXPECT_EQ(after.readsDoneAtOnce - before.readsDoneAtOnce, GetParam().readsDoneAtOnce);
  EXPECT_EQ(after.pendingTransfers, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DoneAtOnce,
                         ::testing::Values(AtOnceCase{.name = "AnswerThere", .answerLatencyMs = 0, .readsDoneAtOnce = 1},
                                           AtOnceCase{.name = "AnswerLate", .answerLatencyMs = 20, .readsDoneAtOnce = 0}),
                         korvane::testing::RowName());

}  // namespace
}  // namespace korvane::windows
