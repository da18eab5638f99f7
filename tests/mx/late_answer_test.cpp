// SPDX-License-Identifier: MIT
// An answer that comes after its command gave up: the library knows which
// sequence bytes it abandoned and discards such an answer when the next
// command reads it, reading again in the time left. Answers with any other
// sequence byte are taken as before.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "../support/pipe_ids.h"
#include "../support/case_names.h"
#include "support/library_access.h"
#include "korvane.h"
#include "mx/mx_fixture.h"

namespace korvane::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

class LateAnswer : public MxFixture {
 protected:
  std::array<uint8_t, 128> Serial() {
    return logger->WithState([](auto& s) { return s.identity.serial; });
  }
  // MxGetDateTime gives the logger's clock, which runs on the bus clock.
  void ExpectClock() {
    uint32_t time = 0;
    ASSERT_EQ(MxGetDateTime(&time), KORVANE_SUCCESS);
    EXPECT_NEAR(static_cast<double>(time), static_cast<double>(bus.Now().seconds), 1.0)
        << "the clock, not bytes of another answer";
  }
  void ExpectFirmwareVersion() {
    uint16_t major = 0;
    uint8_t minor = 0, build = 0, variant = 0;
    ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), KORVANE_SUCCESS);
    EXPECT_EQ(major, 0x0312);
    EXPECT_EQ(minor, 4);
    EXPECT_EQ(build, 7);
    EXPECT_EQ(variant, 1);
  }
};

struct DelayCase {
  const char* name;
  Fault fault;             // on the serial number's answer (read time-out 4,000 ms)
  uint8_t serialResult;
  uint64_t serialWaitMs;   // how long MxGetSerialNumber took
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class LateSerialAnswer : public LateAnswer, public ::testing::WithParamInterface<DelayCase> {};

// The serial number's answer is delayed; then the clock and the firmware
// version are read. Each command gets its own answer.
TEST_P(LateSerialAnswer, NextCommandsReadTheirOwnAnswers) {
  const DelayCase& c = GetParam();
  bus.InjectFault(kResponsePipe, 0, c.fault);
  std::array<uint8_t, 128> serial{};
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxGetSerialNumber(serial.data()), c.serialResult);
  EXPECT_EQ(bus.NowMs() - start, c.serialWaitMs);
  if (c.serialResult == KORVANE_SUCCESS) {
    EXPECT_EQ(serial, Serial());
  }
  const uint64_t clockStart = bus.NowMs();
  ExpectClock();
  EXPECT_EQ(bus.NowMs() - clockStart, 0u) << "the stale answer and the fresh one were there at once";
  ExpectFirmwareVersion();
  std::array<uint8_t, 128> again{};
  ASSERT_EQ(MxGetSerialNumber(again.data()), KORVANE_SUCCESS);
  EXPECT_EQ(again, Serial());
}

INSTANTIATE_TEST_SUITE_P(
    Delays, LateSerialAnswer,
    ::testing::Values(DelayCase{"InTime", Fault{.kind = FaultKind::Delay, .delayMs = 1000}, 0, 1000},
                      DelayCase{"JustInTime", Fault{.kind = FaultKind::Delay, .delayMs = 3999}, 0, 3999},
                      DelayCase{"AtTheAbort", Fault{.kind = FaultKind::LandsAtAbort}, 0, 4000},
                      DelayCase{"JustAfterTheAbort", Fault{.kind = FaultKind::Delay, .delayMs = 4001}, 6, 4000},
                      DelayCase{"HalfASecondLate", Fault{.kind = FaultKind::Delay, .delayMs = 4500}, 6, 4000},
                      DelayCase{"TenSecondsLate", Fault{.kind = FaultKind::Delay, .delayMs = 10000}, 6, 4000}),
    korvane::testing::RowName());

// The discarded answer leaves too little time: the fresh answer never comes,
// and the command gives up within its own time-out. Its answer, late again,
// is discarded by the command after it.
TEST_F(LateAnswer, RereadEndsWithinTheCommandsTimeOut) {
  bus.InjectFault(kResponsePipe, 0, Fault{.kind = FaultKind::Delay, .delayMs = 4500});
  std::array<uint8_t, 128> serial{};
  ASSERT_EQ(MxGetSerialNumber(serial.data()), KORVANE_NO_ANSWER);
  // Read 1 takes the stale serial answer; read 2, the reread, hangs.
  bus.InjectFault(kResponsePipe, 1, Fault{.kind = FaultKind::NeverCompletes});
  uint32_t time = 0;
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxGetDateTime(&time), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.NowMs() - start, 5000u) << "the fixed read's 5,000 ms, stale answer included";
  ExpectFirmwareVersion();
  ExpectClock();
}

// A command whose read has a fixed 5,000 ms wait (the firmware version)
// gives up; the serial number's sequence check then meets the stale answer.
TEST_F(LateAnswer, StaleAnswerBeforeASequenceCheckedCommand) {
  bus.InjectFault(kResponsePipe, 0, Fault{.kind = FaultKind::Delay, .delayMs = 6000});
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), KORVANE_NO_ANSWER);
  std::array<uint8_t, 128> serial{};
  ASSERT_EQ(MxGetSerialNumber(serial.data()), KORVANE_SUCCESS);
  EXPECT_EQ(serial, Serial());
}

// A device answers a request once: after one stale answer has been
// discarded, an answer carrying the same byte is taken again, as any answer
// is by a command without a check.
TEST_F(LateAnswer, AnAbandonedByteIsDiscardedOnlyOnce) {
  const uint8_t abandoned = Library().sequenceCounter;
  bus.InjectFault(kResponsePipe, 0, Fault{.kind = FaultKind::Delay, .delayMs = 4500});
  std::array<uint8_t, 128> serial{};
  ASSERT_EQ(MxGetSerialNumber(serial.data()), KORVANE_NO_ANSWER);
  ExpectClock();  // takes and discards the stale answer
  // The firmware version's answer comes with the abandoned byte at its start.
  bus.InjectFault(kResponsePipe, 0, Fault{.kind = FaultKind::Rewrite, .offset = 0, .value = abandoned});
  ExpectFirmwareVersion();
}

// Without an abandoned request, an answer with a wrong sequence byte is
// taken by a command without a check, as it always was.
TEST_F(LateAnswer, AnswersAreTakenAsBeforeWhenNothingWasAbandoned) {
  bus.InjectFault(kResponsePipe, 0, Fault{.kind = FaultKind::Rewrite, .offset = 0, .value = 0xEE});
  ExpectFirmwareVersion();
  bus.InjectFault(kResponsePipe, 0, Fault{.kind = FaultKind::Rewrite, .offset = 0, .value = 0xEE});
  std::array<uint8_t, 128> serial{};
  EXPECT_EQ(MxGetSerialNumber(serial.data()), KORVANE_NO_ANSWER) << "its sequence check still holds";
}

}  // namespace
}  // namespace korvane::testing
