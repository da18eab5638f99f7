// SPDX-License-Identifier: MIT
#include "support/library_access.h"
#include "usb/pipe_transfers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "support/case_names.h"
#include "support/sim_fixture.h"

namespace korvane {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::RecordKind;

// Reduces the records to their kinds, in the same order, so that a whole call sequence can be
// compared in one expectation. Endpoint, length and outcome are lost here; tests that care about
// them look at the records themselves.
std::vector<RecordKind> Kinds(const std::vector<sim::TransferRecord>& records) {
  std::vector<RecordKind> kinds;
  for (const auto& record : records) kinds.push_back(record.kind);
  return kinds;
}

// Gives each test one open scripted device in slot 0 on a simulated bus, and a request ready in
// buffer 0. Endpoint 0x02 carries requests to the device and 0x82, with the direction bit set,
// carries answers back. Tests queue answers on the model, inject faults by endpoint and then judge
// the transfers by the bus's records. Waits are measured on the bus's own clock, which is why
// elapsed times can be compared exactly.
class PipeTransfers : public testing::SimFixture {
 protected:
  // An override replaces the base version, so SimFixture's set-up has to be called explicitly, and
  // it comes before the device is opened.
  void SetUp() override {
    SimFixture::SetUp();
    model = OpenScripted();
    ExchangeBuffer& buffer = Buffer0();
    const uint8_t request[] = {0x00, 0x06, 0x00, 0x02, 0x00, 0x08};
    std::memcpy(buffer.request, request, sizeof request);
    // Must match the six request bytes copied above. This is also the result a complete send gives
    // in the tests below.
    buffer.writeLength = 6;
    // Longer than the ten bytes of kAnswer, so an ordinary answer ends the read early and leaves
    // five bytes whose clearing can be checked.
    buffer.readLength = 15;
    // The write cases sit on both sides of this limit with delays of 999 and 1001. Changing it
    // means changing their expected times as well.
    buffer.timeoutMs = 1000;
  }
  // The device's side of the exchange: it supplies the answers queued with AnswerNext and keeps
  // the requests that arrived.
  std::shared_ptr<sim::ScriptedModel> model;
};

// The check for an open slot has to come before anything else in each of the three functions.
// Since SendRequest normally starts with an abort and a flush, the empty record list proves that
// not even those were issued, and no event was created either.
TEST_F(PipeTransfers, WithSlot0FreeNothingIsStarted) {
  ::CloseDevice(0);
  EXPECT_EQ(SendRequest(Slot0()), 0);
  EXPECT_EQ(ReadResponse(Slot0()), 0u);
  EXPECT_EQ(ReadResponseTimed(Slot0()), 0u);
  EXPECT_TRUE(bus.Records().empty());
  EXPECT_EQ(bus.OpenEvents(), 0);
}

// One way for a write to go. Without a fault the simulated device behaves normally. The result is
// the number of bytes moved, with 0 for failure, and elapsedMs is simulated time spent inside
// SendRequest.
struct WriteCase {
  const char* name;
  std::optional<Fault> fault;
  uint16_t result;
  uint64_t elapsedMs;
  std::vector<RecordKind> calls;  // in order, after the write itself
};
KORVANE_PRINT_ROW_AS_NAME(WriteCase)

class SendRequestCases : public PipeTransfers, public ::testing::WithParamInterface<WriteCase> {};

// Checks the three fixed steps that open each send, then compares whatever follows with the row.
// The fault is set on the request endpoint, so the opening abort and flush, which address 0x82,
// are not affected by it.
TEST_P(SendRequestCases, FollowTheFailureTable) {
  const WriteCase& c = GetParam();
  if (c.fault) bus.InjectFault(0x02, 0, *c.fault);
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(SendRequest(Slot0()), c.result);
  EXPECT_EQ(bus.NowMs() - start, c.elapsedMs);
  const auto records = bus.Records();
  // Stops the test here if a step is absent; otherwise the indexing below and the range starting
  // at begin() + 3 would run outside the vector.
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].kind, RecordKind::Abort);
  EXPECT_EQ(records[0].endpoint, 0x82) << "the response pipe is aborted before the write";
  EXPECT_EQ(records[1].kind, RecordKind::Flush);
  EXPECT_EQ(records[1].endpoint, 0x82) << "and bytes kept from an earlier answer are dropped";
  EXPECT_EQ(records[2].kind, RecordKind::Write);
  EXPECT_EQ(records[2].endpoint, 0x02);
  // Skips abort, flush and write, so a row's list holds just the cleaning up after the write. An
  // empty list means that nothing further may be issued.
  EXPECT_EQ(Kinds({records.begin() + 3, records.end()}), c.calls);
  // Holds for failing rows too: each path out of SendRequest has to release its event, and no
  // write may still be in flight, since it would go on using the request buffer after the function
  // returned.
  EXPECT_EQ(bus.OpenEvents(), 0);
  EXPECT_EQ(bus.PendingTransfers(), 0);
}

// What follows a failure depends on where it happens. A write still pending at 1000 ms is aborted
// and then cancelled, so a delay of 1001 fails at 1000 while 999 succeeds. If the abort itself
// fails, a cancel of the single transfer comes in between. A start refused for a bad buffer needs
// no cleaning up, but the other start errors do abort the pipe. A write that ended with an error
// is no longer pending and gets no abort, and a stall gets one reset. A partial write is no
// failure: its 4 bytes are returned as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, SendRequestCases,
    ::testing::Values(WriteCase{.name = "Completes", .fault = std::nullopt, .result = 6, .elapsedMs = 0, .calls = {}},
                      WriteCase{.name = "CompletesAtOnce",
                                .fault = Fault{FaultKind::CompletesAtOnce},
                                .result = 6,
                                .elapsedMs = 0,
                                .calls = {}},
                      WriteCase{.name = "CompletesWithinTheTimeout",
                                .fault = Fault{FaultKind::Delay, 999},
                                .result = 6,
                                .elapsedMs = 999,
                                .calls = {}},
                      WriteCase{.name = "MovesPartOfTheFrame",
                                .fault = Fault{FaultKind::Short, 0, 4},
                                .result = 4,
                                .elapsedMs = 0,
                                .calls = {}},
                      WriteCase{.name = "UnusableBuffer",
                                .fault = Fault{FaultKind::StartFailsBadBuffer},
                                .result = 0,
                                .elapsedMs = 0,
                                .calls = {}},
                      WriteCase{.name = "PendingPastTheTimeout",
                                .fault = Fault{FaultKind::NeverCompletes},
                                .result = 0,
                                .elapsedMs = 1000,
                                .calls = {RecordKind::Abort, RecordKind::CancelIo}},
                      WriteCase{.name = "LateBeyondTheTimeout",
                                .fault = Fault{FaultKind::Delay, 1001},
                                .result = 0,
                                .elapsedMs = 1000,
                                .calls = {RecordKind::Abort, RecordKind::CancelIo}},
                      WriteCase{.name = "OtherStartError",
                                .fault = Fault{FaultKind::StartFailsOther},
                                .result = 0,
                                .elapsedMs = 0,
                                .calls = {RecordKind::Abort}},
                      WriteCase{.name = "DeviceGoneAtStart",
                                .fault = Fault{FaultKind::StartFailsDeviceGone},
                                .result = 0,
                                .elapsedMs = 0,
                                .calls = {RecordKind::Abort}},
                      WriteCase{.name = "CompletesWithAnError",
                                .fault = Fault{FaultKind::FailsOnCompletion, 5},
                                .result = 0,
                                .elapsedMs = 5,
                                .calls = {}},
                      WriteCase{.name = "AbortFailsSoTheWriteIsCancelled",
                                .fault = Fault{FaultKind::AbortFails},
                                .result = 0,
                                .elapsedMs = 1000,
                                .calls = {RecordKind::Abort, RecordKind::CancelTransfer, RecordKind::CancelIo}},
                      WriteCase{.name = "StalledEndpointIsResetOnce",
                                .fault = Fault{FaultKind::Stall},
                                .result = 0,
                                .elapsedMs = 0,
                                .calls = {RecordKind::ResetPipe}}),
    korvane::testing::RowName());

// Adds what the table leaves out, namely which pipe the late abort addresses and how the write
// ended. The five records are abort, flush, write, abort and cancel.
TEST_F(PipeTransfers, ATimedOutWriteAbortsTheRequestPipe) {
  bus.InjectFault(0x02, 0, Fault{FaultKind::NeverCompletes});
  EXPECT_EQ(SendRequest(Slot0()), 0);
  const auto records = bus.Records();
  ASSERT_EQ(records.size(), 5u);
  // The first abort of a send goes to 0x82; this second one has to hit the pipe on which the write
  // is stuck.
  EXPECT_EQ(records[3].endpoint, 0x02);
  // The write's own record shows that the abort ended it, so it did not complete or stay pending
  // after the time-out.
  EXPECT_EQ(records[2].outcome, sim::TransferOutcome::Aborted);
}

// A return value of 6 shows just the count. This test shows that the six bytes arrive unchanged,
// in order and as one message.
TEST_F(PipeTransfers, TheWrittenBytesReachTheDevice) {
  EXPECT_EQ(SendRequest(Slot0()), 6);
  ASSERT_EQ(model->Received().size(), 1u);
  EXPECT_EQ(model->Received()[0], (std::vector<uint8_t>{0x00, 0x06, 0x00, 0x02, 0x00, 0x08}));
}

// Selects the function under test: Fixed calls ReadResponse, which waits up to 5000 ms whatever
// the buffer says, and Timed calls ReadResponseTimed, which takes its limit from the buffer's
// timeoutMs.
enum class Read { Fixed, Timed };

// One way for a read to go. timeoutMs is written to the buffer for both kinds of read, so that
// rows for the fixed one can show it has no effect. Where answered is false, the device takes the
// request and stays silent.
struct ReadCase {
  const char* name;
  Read read;
  int32_t timeoutMs;
  bool answered;
  std::optional<Fault> fault;
  uint32_t result;
  uint64_t elapsedMs;
  std::vector<RecordKind> calls;  // after the read itself
};
KORVANE_PRINT_ROW_AS_NAME(ReadCase)

class ReadCases : public PipeTransfers, public ::testing::WithParamInterface<ReadCase> {};

// Ten bytes against a readLength of 15. No byte equals the 0xAA fill used below, so received,
// cleared and untouched bytes can be told apart.
const std::vector<uint8_t> kAnswer = {0x00, 0x0F, 0x00, 0x02, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50};

// Sends a healthy request first, then measures the read alone: records are cleared, the fault is
// set and the clock is noted after the send.
TEST_P(ReadCases, FollowTheFailureTable) {
  const ReadCase& c = GetParam();
  Buffer0().timeoutMs = c.timeoutMs;
  // Fills more than the read may touch. Bytes 0 to 14 must lose this value and byte 15 must keep
  // it.
  std::memset(Buffer0().response, 0xAA, 64);
  // Queued before the send, because it is the request that makes the device answer.
  if (c.answered) model->AnswerNext(kAnswer);
  ASSERT_EQ(SendRequest(Slot0()), 6);
  // Drops the abort, flush and write of the send, so that record 0 below is the read.
  bus.ClearRecords();
  // SendRequest addresses 0x82 as well, so setting the fault before it could spoil the send or use
  // the fault up before the read starts.
  if (c.fault) bus.InjectFault(0x82, 0, *c.fault);
  const uint64_t start = bus.NowMs();
  const uint32_t result = c.read == Read::Fixed ? ReadResponse(Slot0()) : ReadResponseTimed(Slot0());
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(bus.NowMs() - start, c.elapsedMs);
  for (uint32_t i = 0; i < 15; ++i) {
    // The part that was not received has to be zero, not left over from before. With a result of
    // 3, bytes 0 to 2 come from kAnswer and 3 to 14 are 0; with a result of 0 all fifteen are 0.
    // The result is at most 10 in these rows, so the index stays inside kAnswer.
    const uint8_t expected = i < result ? kAnswer[i] : 0;
    EXPECT_EQ(Buffer0().response[i], expected) << "response byte " << i;
  }
  EXPECT_EQ(Buffer0().response[15], 0xAA) << "only readLength bytes are cleared";
  const auto records = bus.Records();
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records[0].kind, RecordKind::Read);
  EXPECT_EQ(records[0].endpoint, 0x82);
  // The full readLength is requested even if the answer turns out shorter; the device ends the
  // transfer early, and the result tells how much came.
  EXPECT_EQ(records[0].requested, 15u);
  EXPECT_EQ(Kinds({records.begin() + 1, records.end()}), c.calls);
  // As with writes, no outcome may leave an event open or a transfer pending, because a late one
  // would write into the response buffer during the next exchange.
  EXPECT_EQ(bus.OpenEvents(), 0);
  EXPECT_EQ(bus.PendingTransfers(), 0);
  EXPECT_TRUE(SlotIsOpen(Slot0())) << "no failure closes the device";
}

// A silent device costs the fixed read 5000 ms with timeoutMs at 100 and at 9000 alike, and the
// timed read exactly its 100. An answer at 200 ms meets a limit of 200, one at 201 does not. If
// the answer lands while the pipe is being aborted, its 10 bytes are kept and no cancel follows.
// Unlike a write, a read that could not be started gets no abort. An unplug after 30 ms ends the
// wait at once, so nothing is left to abort.
INSTANTIATE_TEST_SUITE_P(Table, ReadCases,
                         ::testing::Values(ReadCase{.name = "Answered",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = std::nullopt,
                                                    .result = 10,
                                                    .elapsedMs = 0,
                                                    .calls = {}},
                                           ReadCase{.name = "AnsweredAtOnce",
                                                    .read = Read::Timed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::CompletesAtOnce},
                                                    .result = 10,
                                                    .elapsedMs = 0,
                                                    .calls = {}},
                                           ReadCase{.name = "AnsweredShort",
                                                    .read = Read::Timed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::Short, 0, 3},
                                                    .result = 3,
                                                    .elapsedMs = 0,
                                                    .calls = {}},
                                           ReadCase{.name = "FixedWaitIgnoresTimeoutMs",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 100,
                                                    .answered = false,
                                                    .fault = std::nullopt,
                                                    .result = 0,
                                                    .elapsedMs = 5000,
                                                    .calls = {RecordKind::Abort, RecordKind::CancelIo}},
                                           ReadCase{.name = "TimedWaitUsesTimeoutMs",
                                                    .read = Read::Timed,
                                                    .timeoutMs = 100,
                                                    .answered = false,
                                                    .fault = std::nullopt,
                                                    .result = 0,
                                                    .elapsedMs = 100,
                                                    .calls = {RecordKind::Abort, RecordKind::CancelIo}},
                                           ReadCase{.name = "FixedWaitLongerThanTimeoutMs",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 9000,
                                                    .answered = false,
                                                    .fault = std::nullopt,
                                                    .result = 0,
                                                    .elapsedMs = 5000,
                                                    .calls = {RecordKind::Abort, RecordKind::CancelIo}},
                                           ReadCase{.name = "LateAnswerLandsBeforeTheAbort",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::LandsAtAbort},
                                                    .result = 10,
                                                    .elapsedMs = 5000,
                                                    .calls = {RecordKind::Abort}},
                                           ReadCase{.name = "AnswerAfterTheTimeout",
                                                    .read = Read::Timed,
                                                    .timeoutMs = 200,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::Delay, 201},
                                                    .result = 0,
                                                    .elapsedMs = 200,
                                                    .calls = {RecordKind::Abort, RecordKind::CancelIo}},
                                           ReadCase{.name = "AnswerJustInTime",
                                                    .read = Read::Timed,
                                                    .timeoutMs = 200,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::Delay, 200},
                                                    .result = 10,
                                                    .elapsedMs = 200,
                                                    .calls = {}},
                                           ReadCase{.name = "OtherStartError",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::StartFailsOther},
                                                    .result = 0,
                                                    .elapsedMs = 0,
                                                    .calls = {}},
                                           ReadCase{.name = "UnusableBuffer",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::StartFailsBadBuffer},
                                                    .result = 0,
                                                    .elapsedMs = 0,
                                                    .calls = {}},
                                           ReadCase{.name = "CompletesWithAnError",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::FailsOnCompletion, 7},
                                                    .result = 0,
                                                    .elapsedMs = 7,
                                                    .calls = {}},
                                           ReadCase{.name = "UnpluggedDuringTheRead",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 100,
                                                    .answered = false,
                                                    .fault = Fault{FaultKind::Unplug, 30},
                                                    .result = 0,
                                                    .elapsedMs = 30,
                                                    .calls = {}},
                                           ReadCase{.name = "AbortFailsSoTheReadIsCancelled",
                                                    .read = Read::Timed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::AbortFails},
                                                    .result = 0,
                                                    .elapsedMs = 100,
                                                    .calls = {RecordKind::Abort, RecordKind::CancelTransfer,
                                                              RecordKind::CancelIo}},
                                           ReadCase{.name = "StalledEndpointIsResetOnce",
                                                    .read = Read::Fixed,
                                                    .timeoutMs = 100,
                                                    .answered = true,
                                                    .fault = Fault{FaultKind::Stall},
                                                    .result = 0,
                                                    .elapsedMs = 0,
                                                    .calls = {RecordKind::ResetPipe}}),
                         korvane::testing::RowName());

// The device gone at the read's start, while it runs, or just after its
// endpoint stalled (the reset of the pipe is refused): the read gives 0,
// `present` is cleared, the slot stays open.
struct GoneCase {
  const char* name;
  // Not optional as in the other tables, since each row here is about a fault.
  Fault fault;
};
KORVANE_PRINT_ROW_AS_NAME(GoneCase)

class DeviceGoneCases : public PipeTransfers, public ::testing::WithParamInterface<GoneCase> {};

// Reads without sending a request first, so each fault meets the read directly. Losing the device
// is recorded in the slot but does not free it, so whoever holds the slot still has to close it.
TEST_P(DeviceGoneCases, ClearPresentButKeepTheSlot) {
  // Set by hand so that the 0 expected below can only come from the read clearing it.
  Slot0().present = 1;
  bus.InjectFault(0x82, 0, GetParam().fault);
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(ReadResponse(Slot0()), 0u);
  // The bound comes from the row that unplugs after 20 ms. A read that missed the loss would run
  // into its fixed wait of 5000 ms.
  EXPECT_LE(bus.NowMs() - start, 20u) << "the read does not wait for its time-out";
  EXPECT_EQ(Slot0().present, 0);
  EXPECT_TRUE(SlotIsOpen(Slot0()));
  EXPECT_EQ(bus.PendingTransfers(), 0);
}

// The three rows reach the same end by different ways: the start is refused, the running transfer
// fails, or the transfer stalls and the reset that follows is refused.
INSTANTIATE_TEST_SUITE_P(Reads, DeviceGoneCases,
                         ::testing::Values(GoneCase{.name = "AtTheStart", .fault = {FaultKind::StartFailsDeviceGone}},
                                           GoneCase{.name = "WhileItRuns", .fault = {FaultKind::Unplug, 20}},
                                           GoneCase{.name = "RightAfterAStall", .fault = {FaultKind::StallThenUnplug}}),
                         korvane::testing::RowName());

// A stall whose reset the device still takes is no sign of a device gone.
TEST_F(PipeTransfers, AStalledReadLeavesTheDevicePresent) {
  // Starts from 1, as in the cases above, so that a stall wrongly taken for a lost device would
  // show as a 0.
  Slot0().present = 1;
  bus.InjectFault(0x82, 0, Fault{FaultKind::Stall});
  EXPECT_EQ(ReadResponse(Slot0()), 0u);
  EXPECT_EQ(Slot0().present, 1);
}

// Sends twice with no read in between. The abort and flush do not depend on whether a read was
// made or is pending; the second send issues them just like the first.
TEST_F(PipeTransfers, AnUnreadAnswerStillGetsTheResponsePipeAborted) {
  model->AnswerNext(kAnswer);
  ASSERT_EQ(SendRequest(Slot0()), 6);
  ASSERT_EQ(SendRequest(Slot0()), 6);
  const auto records = bus.Records();
  // Asserted, not just expected, because record 3 is used next. It is the first call of the second
  // send.
  ASSERT_EQ(Kinds(records), (std::vector<RecordKind>{RecordKind::Abort, RecordKind::Flush, RecordKind::Write,
                                                     RecordKind::Abort, RecordKind::Flush, RecordKind::Write}));
  EXPECT_EQ(records[3].endpoint, 0x82);
}

// The device offers 40 bytes, but one call moves 15 and does not loop for the rest. Byte 14 is the
// last one received, and byte 15 still holds the fill, so nothing was written past readLength.
TEST_F(PipeTransfers, AReadIsOneTransferOfAtMostReadLength) {
  model->AnswerNext(std::vector<uint8_t>(40, 0x11));
  std::memset(Buffer0().response, 0xEE, 64);  // whatever earlier answers left
  // The same value as in the set-up, repeated because the expectations below are built on it.
  Buffer0().readLength = 15;
  ASSERT_EQ(SendRequest(Slot0()), 6);
  EXPECT_EQ(ReadResponse(Slot0()), 15u);
  EXPECT_EQ(Buffer0().response[14], 0x11);
  EXPECT_EQ(Buffer0().response[15], 0xEE);
}

// The rest of an answer longer than the read stays with the host's driver;
// the next request drops it, so the next answer is read from its start.
TEST_F(PipeTransfers, TheNextRequestDropsTheRestOfALongerAnswer) {
  // With 15 of these 40 bytes read, 25 are left over. All are 0x11, a value kAnswer does not
  // contain, so any that leak into the next answer stand out.
  model->AnswerNext(std::vector<uint8_t>(40, 0x11));
  ASSERT_EQ(SendRequest(Slot0()), 6);
  ASSERT_EQ(ReadResponse(Slot0()), 15u);
  model->AnswerNext(kAnswer);
  // The flush at the start of this send is what removes the 25 bytes. Without it the next read
  // would fill up with 0x11 and return 15 in place of 10.
  ASSERT_EQ(SendRequest(Slot0()), 6);
  ASSERT_EQ(ReadResponse(Slot0()), 10u);
  EXPECT_EQ(std::vector<uint8_t>(Buffer0().response, Buffer0().response + 10), kAnswer);
}

// A stalled endpoint is cleared once, and the next exchange works.
struct StallCase {
  const char* name;
  // The endpoint that is made to stall, and also the one that the single reset has to address.
  uint8_t endpoint;
};
KORVANE_PRINT_ROW_AS_NAME(StallCase)

class StallRecovery : public PipeTransfers, public ::testing::WithParamInterface<StallCase> {};

// Runs one exchange that fails by a stall, counts the resets it caused, then runs a second one
// with no fault and no other repair in between.
TEST_P(StallRecovery, TheNextExchangeWorks) {
  bus.InjectFault(GetParam().endpoint, 0, Fault{FaultKind::Stall});
  model->AnswerNext(kAnswer);
  const bool sent = SendRequest(Slot0()) != 0;
  // With the request pipe stalled, the send returns 0 and the read is skipped. With the response
  // pipe stalled, the send succeeds and the read must return 0. Either way the exchange as a whole
  // has to fail.
  EXPECT_FALSE(sent && ReadResponse(Slot0()) != 0) << "the stalled exchange fails";
  int resets = 0;
  for (const auto& record : bus.Records()) {
    if (record.kind == RecordKind::ResetPipe) {
      ++resets;
      // Resetting the other pipe would leave the stall in place, so the count alone is not enough.
      EXPECT_EQ(record.endpoint, GetParam().endpoint);
    }
  }
  // Counted over send and read together: no reset would leave the endpoint halted, and a second
  // would mean that it is repeated needlessly.
  EXPECT_EQ(resets, 1);
  model->AnswerNext(kAnswer);
  // Succeeds only if the halt is gone and the failed exchange left nothing behind that blocks the
  // pipe.
  ASSERT_EQ(SendRequest(Slot0()), 6);
  EXPECT_EQ(ReadResponse(Slot0()), 10u);
  EXPECT_EQ(bus.PendingTransfers(), 0);
}

// The two rows take different paths through the test: 0x02 fails in SendRequest and 0x82 in
// ReadResponse, so both functions must do their own reset.
INSTANTIATE_TEST_SUITE_P(Endpoints, StallRecovery,
                         ::testing::Values(StallCase{.name = "RequestPipe", .endpoint = 0x02},
                                           StallCase{.name = "ResponsePipe", .endpoint = 0x82}),
                         korvane::testing::RowName());

// Here the device is gone before the first transfer, so the send fails as well as the read. Both
// return 0, the same value as for other failures, and leave closing the slot to the caller.
TEST_F(PipeTransfers, AfterUnplugEveryTransferFailsAndTheSlotStays) {
  bus.Unplug(1);
  EXPECT_EQ(SendRequest(Slot0()), 0);
  EXPECT_EQ(ReadResponse(Slot0()), 0u);
  EXPECT_TRUE(SlotIsOpen(Slot0()));
}

}  // namespace
}  // namespace korvane
