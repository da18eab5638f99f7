// SPDX-License-Identifier: MIT
// Every command of the family against the simulated logger: the exact
// request it sends, and how it ends under each kind of transport fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "../support/case_names.h"
#include "support/frame_numbering.h"
#include "support/library_access.h"
#include "mx/mx_fixture.h"

namespace korvane::testing {
namespace {

// Adds up the first count bytes and keeps the low 8 bits. The caller passes the frame length less
// one, so the sum byte is not added to itself: 37 06 00 02 00 gives 0x3F. The vector must hold at
// least count bytes.
uint8_t Sum(const std::vector<uint8_t>& bytes, std::size_t count) {
  unsigned total = 0;
  for (std::size_t i = 0; i < count; ++i) total += bytes[i];
  return static_cast<uint8_t>(total);
}

bool AllSentinel(const Outputs& out) {
  return std::all_of(std::begin(out.bytes), std::end(out.bytes), [](uint8_t b) { return b == kSentinel; });
}

class MxRequestTest : public MxFixture, public ::testing::WithParamInterface<MxCase> {};

TEST_P(MxRequestTest, SendsTheFrameOfItsCodeAndPayloadWithTheSumLast) {
  const MxCase& c = GetParam();
  // The row's preparation has to run before the call, because it sets up the simulated logger that
  // will answer. A row without one holds null.
  if (c.prepare != nullptr) c.prepare(*logger);
  Outputs out;
  std::memset(out.bytes, kSentinel, sizeof out.bytes);
  // Fixes the number the next frame will carry. The call below must then send 0x37 in byte 0 and
  // leave the counter at 0x38.
  NumberFramesUntil(0x37);

  EXPECT_EQ(c.call(out), KORVANE_SUCCESS);

  const std::vector<uint8_t> frame = LastRequest();
  // Six bytes surround the payload: sequence, two length bytes, code, a zero byte and the sum. An
  // empty payload therefore makes a frame of 6 bytes. The size is asserted, not just expected,
  // because the indexing below relies on it.
  const std::size_t length = c.payload.size() + 6;
  ASSERT_EQ(frame.size(), length);
  EXPECT_EQ(frame[0], 0x37);
  // The length counts the whole frame, sum included, and goes low byte first: 256 would travel as
  // 00 01.
  EXPECT_EQ(frame[1], static_cast<uint8_t>(length));
  EXPECT_EQ(frame[2], static_cast<uint8_t>(length >> 8));
  EXPECT_EQ(frame[3], c.code);
  EXPECT_EQ(frame[4], 0x00);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 5, frame.end() - 1), c.payload);
  EXPECT_EQ(frame[length - 1], Sum(frame, length - 1)) << "the sum is the frame's last byte";
  EXPECT_EQ(Library().sequenceCounter, 0x38);
}

TEST_P(MxRequestTest, WithoutADeviceGives7SendsNothingAndLeavesTheCounter) {
  const MxCase& c = GetParam();
  Library().ResetDeviceTable();
  // Clearing after the reset and before the call means that a record found at the end can only
  // come from the call itself.
  bus.ClearRecords();
  Outputs out;
  std::memset(out.bytes, kSentinel, sizeof out.bytes);
  NumberFramesUntil(0x90);
  const uint8_t result = c.call(out);
  // The name is a C string, so it is wrapped in std::string to compare the text and not the
  // pointers. This one row reports a missing device with the code the others use for a missing
  // answer.
  if (std::string(c.name) == "GetDateTime") {
    EXPECT_EQ(result, KORVANE_NO_ANSWER) << "GetDateTime returns 0 for the time";
  } else {
    EXPECT_EQ(result, KORVANE_NO_DEVICE);
  }
  EXPECT_EQ(Library().sequenceCounter, 0x90);
  EXPECT_TRUE(bus.Records().empty());
  // Rows with the flag false write to the caller's memory before they read the answer, so the
  // sentinel check cannot be asked of them.
  if (c.outputsUntouchedOnFailure) {
    EXPECT_TRUE(AllSentinel(out));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, MxRequestTest, ::testing::ValuesIn(MxCases()), korvane::testing::RowName());

// ---------------------------------------------------------------------------

enum class Trouble {
  SilentDevice,         // the answer never comes
  AnswerAtTheAbort,     // the answer lands just as the read is aborted
  SendTimesOutArrives,  // the write times out but reaches the device at its abort
  SendFailsToStart,     // the write cannot start
  Unplugged,            // the device has left the bus
  OneByteAnswer,        // only the answer's first byte arrives
  WrongSequenceEcho,    // answer byte 0 is not the request's sequence byte
  WrongCommandEcho,     // answer byte 3 is not the command code
};

// The words become the second half of the test names, so each must be distinct and made of
// characters GoogleTest accepts in a name.
const char* TroubleName(Trouble trouble) {
  switch (trouble) {
    case Trouble::SilentDevice: return "SilentDevice";
    case Trouble::AnswerAtTheAbort: return "AnswerAtTheAbort";
    case Trouble::SendTimesOutArrives: return "SendTimesOutArrives";
    case Trouble::SendFailsToStart: return "SendFailsToStart";
    case Trouble::Unplugged: return "Unplugged";
    case Trouble::OneByteAnswer: return "OneByteAnswer";
    case Trouble::WrongSequenceEcho: return "WrongSequenceEcho";
    case Trouble::WrongCommandEcho: return "WrongCommandEcho";
  }
  return "?";
}

// Derives the expected code from the trouble and three columns of the row: readsWhenSendFails,
// oneByteAnswerResult and check. A new Trouble needs a case here as well as in TroubleName, in
// Inject and in the value list of the suite.
uint8_t ExpectedResult(const MxCase& c, Trouble trouble) {
  switch (trouble) {
    case Trouble::SilentDevice:
    case Trouble::SendFailsToStart:
    case Trouble::Unplugged:
      return KORVANE_NO_ANSWER;
    case Trouble::AnswerAtTheAbort:
      return KORVANE_SUCCESS;
    case Trouble::SendTimesOutArrives:
      // The request did reach the device, so an answer exists. A command that reads in spite of
      // the failed write finds it and succeeds; one that stops at the failed write reports no
      // answer.
      return c.readsWhenSendFails ? KORVANE_SUCCESS : KORVANE_NO_ANSWER;
    case Trouble::OneByteAnswer:
      return c.oneByteAnswerResult;
    case Trouble::WrongSequenceEcho:
      // A rewritten byte matters only to a command that compares it. A command with check None, or
      // with CommandEcho, accepts an answer carrying the wrong sequence byte.
      return c.check == AnswerCheck::SequenceEcho ? KORVANE_NO_ANSWER : KORVANE_SUCCESS;
    case Trouble::WrongCommandEcho:
      return c.check == AnswerCheck::CommandEcho ? KORVANE_NO_ANSWER : KORVANE_SUCCESS;
  }
  return 0xFF;
}

class MxTroubleTest : public MxFixture, public ::testing::WithParamInterface<std::tuple<MxCase, Trouble>> {
 protected:
  // Arms one fault for the coming call. Requests go out on endpoint 0x02 and answers come in on
  // 0x82; occurrence 0 is the first transfer on that endpoint. It has to run before the command is
  // called.
  void Inject(Trouble trouble) {
    using sim::Fault;
    using sim::FaultKind;
    switch (trouble) {
      case Trouble::SilentDevice: bus.InjectFault(0x82, 0, Fault{FaultKind::NeverCompletes}); break;
      case Trouble::AnswerAtTheAbort: bus.InjectFault(0x82, 0, Fault{FaultKind::LandsAtAbort}); break;
      case Trouble::SendTimesOutArrives: bus.InjectFault(0x02, 0, Fault{FaultKind::LandsAtAbort}); break;
      case Trouble::SendFailsToStart: bus.InjectFault(0x02, 0, Fault{FaultKind::StartFailsOther}); break;
      // Acts on the device and not on a single transfer, so it needs the id that the fixture got
      // when it attached the logger.
      case Trouble::Unplugged: bus.Unplug(loggerId); break;
      case Trouble::OneByteAnswer: bus.InjectFault(0x82, 0, Fault{FaultKind::Short, 0, 1}); break;
      case Trouble::WrongSequenceEcho:
        // Byte 0 of the answer becomes 0xC8, which differs from the request's number as long as
        // the test sets the counter to 0x37 first.
        bus.InjectFault(0x82, 0, Fault{FaultKind::Rewrite, 0, 0, 0, 0xC8});  // request carries 0x37
        break;
      // Byte 3 of the answer becomes 0, which is a mismatch only for commands whose code is not 0.
      case Trouble::WrongCommandEcho: bus.InjectFault(0x82, 0, Fault{FaultKind::Rewrite, 0, 0, 3, 0x00}); break;
    }
  }
};

TEST_P(MxTroubleTest, EndsAsTheCommandsRulesSay) {
  const auto& [c, trouble] = GetParam();
  if (c.prepare != nullptr) c.prepare(*logger);
  Outputs out;
  std::memset(out.bytes, kSentinel, sizeof out.bytes);
  NumberFramesUntil(0x37);
  Inject(trouble);
  // Time is read from the simulated bus, so the waits can be compared exactly, to the millisecond.
  const uint64_t start = bus.NowMs();

  const uint8_t result = c.call(out);

  EXPECT_EQ(result, ExpectedResult(c, trouble));
  if (result != KORVANE_SUCCESS && c.outputsUntouchedOnFailure) {
    EXPECT_TRUE(AllSentinel(out)) << "a failed command wrote to the caller's memory";
  }
  EXPECT_EQ(Library().sequenceCounter, 0x38) << "one frame built, whatever happened to it";
  const auto records = bus.Records();
  // Looks for a read on the answer endpoint, whatever its outcome. After a failed write this tells
  // the commands that read anyway from those that give up, which the result alone does not show
  // when both end in no answer.
  const bool readAnswer = std::any_of(records.begin(), records.end(), [](const sim::TransferRecord& r) {
    return r.kind == sim::RecordKind::Read && r.endpoint == 0x82;
  });
  if (trouble == Trouble::SendFailsToStart || trouble == Trouble::SendTimesOutArrives) {
    EXPECT_EQ(readAnswer, c.readsWhenSendFails);
  }
  if (trouble == Trouble::SilentDevice) {
    EXPECT_EQ(bus.NowMs() - start, c.silentWaitMs) << "waited for the answer as long as its read allows";
  }
}

// GoogleTest finds this through argument-dependent lookup when it prints a parameter. Nothing here
// calls it by name, hence the attribute against an unused-function warning.
[[maybe_unused]] void PrintTo(Trouble trouble, std::ostream* out) { *out << TroubleName(trouble); }

// Joins both halves of the parameter, for example GetDateTime_SilentDevice.
std::string TroubleCaseName(const ::testing::TestParamInfo<std::tuple<MxCase, Trouble>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + TroubleName(std::get<1>(info.param));
}

// Combine pairs every command row with every trouble listed. The list is written out by hand, so
// an enumerator missing from it is simply not tested.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, MxTroubleTest,
    ::testing::Combine(::testing::ValuesIn(MxCases()),
                       ::testing::Values(Trouble::SilentDevice, Trouble::AnswerAtTheAbort,
                                         Trouble::SendTimesOutArrives, Trouble::SendFailsToStart,
                                         Trouble::Unplugged, Trouble::OneByteAnswer,
                                         Trouble::WrongSequenceEcho, Trouble::WrongCommandEcho)),
    TroubleCaseName);

}  // namespace
}  // namespace korvane::testing
