// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/frame_numbering.h"
#include "support/library_access.h"
#include "korvane.h"
#include "mx/mx_fixture.h"
#include "support/case_names.h"

namespace korvane::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

// Holds one caller record for the tests to fill, pass to CANTx or CANRx, and then inspect.
// Message() and RecordBytes() name the same address, so a byte fill also sets the fields, and
// fields have to be set after a fill.
class CanBusTest : public MxFixture {
 protected:
  // The record sits at an odd address, as a caller's packed record may.
  CanMessage* Message() { return reinterpret_cast<CanMessage*>(storage + 1); }
  uint8_t* RecordBytes() { return storage + 1; }
  // Covers the whole record, selector and waitTime included, so it also proves that values the
  // test set before the call are gone.
  bool RecordIsZero() {
    return std::all_of(RecordBytes(), RecordBytes() + sizeof(CanMessage), [](uint8_t b) { return b == 0; });
  }
  // The 8-byte alignment plus one spare byte is what makes storage + 1 odd on every run. Zero
  // initialisation matters too: tests that set only some fields rely on the others being 0.
  alignas(8) uint8_t storage[1 + sizeof(CanMessage)] = {};
};

TEST_F(CanBusTest, ASentMessageCarriesTheFixedIdentifierAndTime) {
  CanMessage* message = Message();
  message->selector = 1;
  message->attributes = 2;
  message->length = 8;
  message->identifier = 0x12345678;
  message->time = 0xDEADBEEF;
  for (uint8_t i = 0; i < 8; ++i) message->data[i] = static_cast<uint8_t>(0x10 + i);
  // The next frame then carries 4 as its first byte, which the expected bytes below depend on.
  NumberFramesUntil(4);
  bus.AdvanceMs(1234);

  ASSERT_EQ(CANTx(message), KORVANE_SUCCESS);

  // Sixteen bytes come before the data: sequence byte 4 first, total length 25 in the second byte,
  // then selector, attributes and data length from the sixth on. Identifier and time follow, low
  // byte first: E0 07 00 00 is 0x7E0 and D0 07 00 00 is 2000, not the values the caller stored.
  // With 8 data bytes and a checksum that gives 16 + 8 + 1 = 25.
  const std::vector<uint8_t> expected = {0x04, 25, 0,    0x1E, 0,    1,    2,    8,    0xE0,
                                         0x07, 0,  0,    0xD0, 0x07, 0,    0,    0x10, 0x11,
                                         0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x00};
  std::vector<uint8_t> frame = LastRequest();
  ASSERT_EQ(frame.size(), 25u);
  // The last byte is the sum of all bytes before it, cut to 8 bits. It is checked here and then
  // zeroed, so that the comparison with the expected bytes covers only the rest.
  unsigned sum = 0;
  for (int i = 0; i < 24; ++i) sum += frame[i];
  EXPECT_EQ(frame[24], static_cast<uint8_t>(sum));
  frame[24] = 0;
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(message->identifier, 0x7E0u);
  EXPECT_EQ(message->time, 1234u) << "the time is the one in the device's answer";
}

TEST_F(CanBusTest, AMessageWithoutDataIsSeventeenBytes) {
  Message()->length = 0;
  ASSERT_EQ(CANTx(Message()), KORVANE_SUCCESS);
  const auto frame = LastRequest();
  ASSERT_EQ(frame.size(), 17u);
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i) sum += frame[i];
  EXPECT_EQ(frame[16], static_cast<uint8_t>(sum));
}

// The longest data area: 16 + 64 + 1 = 81 bytes, so index 79 is the last data byte and index 80
// the checksum.
TEST_F(CanBusTest, SixtyFourDataBytesMakeAnEightyOneByteFrame) {
  Message()->length = 64;
  std::memset(Message()->data, 0x77, 64);
  ASSERT_EQ(CANTx(Message()), KORVANE_SUCCESS);
  const auto frame = LastRequest();
  ASSERT_EQ(frame.size(), 81u);
  EXPECT_EQ(frame[79], 0x77);
}

// The length check comes before the fixed identifier and time are written and before a sequence
// number is used, so a refused call leaves both record and counter as they were.
TEST_F(CanBusTest, ALengthAboveSixtyFourIsRefusedBeforeAnythingIsSent) {
  std::memset(RecordBytes(), 0x5A, sizeof(CanMessage));
  Message()->length = 65;
  uint8_t before[sizeof(CanMessage)];
  std::memcpy(before, RecordBytes(), sizeof before);
  NumberFramesUntil(9);
  EXPECT_EQ(CANTx(Message()), KORVANE_NO_ANSWER);
  EXPECT_EQ(Library().sequenceCounter, 9);
  EXPECT_TRUE(bus.Records().empty());
  EXPECT_EQ(std::memcmp(before, RecordBytes(), sizeof before), 0) << "the record is untouched";
}

// The fixed values go into the caller's record before the exchange. Without an answer nothing
// replaces the time, so it stays 2000.
TEST_F(CanBusTest, AFailedSendKeepsTheFixedValues) {
  Message()->length = 1;
  bus.InjectFault(0x82, 0, Fault{FaultKind::NeverCompletes});
  EXPECT_EQ(CANTx(Message()), KORVANE_NO_ANSWER);
  EXPECT_EQ(Message()->identifier, 0x7E0u);
  EXPECT_EQ(Message()->time, 2000u);
}

struct LoopbackCase {
  const char* name;
  uint8_t length;
};
KORVANE_PRINT_ROW_AS_NAME(LoopbackCase)

class CanLoopback : public CanBusTest, public ::testing::WithParamInterface<LoopbackCase> {};

// The logger loops a sent message back as a received one: every data byte
// comes back where it was sent, the rest of the data area stays zero.
TEST_P(CanLoopback, ASentMessageComesBackWithEveryDataByteInPlace) {
  const uint8_t length = GetParam().length;
  ASSERT_EQ(InitBus(500000, 0, 0, 0), KORVANE_SUCCESS);
  CanMessage* message = Message();
  message->selector = 3;
  message->attributes = 0x40;
  message->length = length;
  for (uint8_t i = 0; i < length; ++i) message->data[i] = static_cast<uint8_t>(0xA0 + i);
  bus.AdvanceMs(77);
  ASSERT_EQ(CANTx(message), KORVANE_SUCCESS);

  // The fill makes leftovers visible: a byte CANRx did not write would read 0xEE instead of the
  // expected value or zero. It also overwrites selector and waitTime, which are therefore set
  // again afterwards.
  std::memset(RecordBytes(), 0xEE, sizeof(CanMessage));
  message->selector = 3;
  message->waitTime = 100;
  uint16_t count = 0xBEEF;
  ASSERT_EQ(CANRx(&count, message), KORVANE_SUCCESS);

  EXPECT_EQ(count, 1);
  EXPECT_EQ(message->selector, 3);
  EXPECT_EQ(message->attributes, 0x40);
  EXPECT_EQ(message->length, length);
  EXPECT_EQ(message->identifier, 0x7E0u);
  EXPECT_EQ(message->time, 77u);
  EXPECT_EQ(message->waitTime, 0xA3A2A1A0u) << "waitTime takes the first four data bytes";
  for (int i = 0; i < 64; ++i) EXPECT_EQ(message->data[i], i < length ? 0xA0 + i : 0) << "data byte " << i;
}

// Nine is not a length CAN FD can encode (8 is followed by 12), so that row shows the length comes
// back unrounded.
INSTANTIATE_TEST_SUITE_P(Lengths, CanLoopback,
                         ::testing::Values(LoopbackCase{.name = "Eight", .length = 8},
                                           LoopbackCase{.name = "Nine", .length = 9},
                                           LoopbackCase{.name = "Twelve", .length = 12},
                                           LoopbackCase{.name = "Twenty", .length = 20},
                                           LoopbackCase{.name = "SixtyFour", .length = 64}),
                         RowName());

// After seven attempts 49 ms have passed, which is still under 50, so an eighth is made and ends
// at 56. The record is cleared even though nothing arrived, so a caller must set selector and
// waitTime again before the next call.
TEST_F(CanBusTest, NothingReceivedKeepsAskingUntilTheWaitingTimeHasPassed) {
  Message()->selector = 1;
  Message()->waitTime = 50;
  logger->WithState([](sim::MxLogger::State& s) { s.can.emptyPollAnswerMs = 7; });
  uint16_t count = 0xBEEF;
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(CANRx(&count, Message()), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.NowMs() - start, 56u) << "eight attempts of 7 ms: the first one past 50 ms ends it";
  EXPECT_EQ(count, 0xBEEF);
  EXPECT_TRUE(RecordIsZero());
  const auto writes = bus.Writes(0x02);
  ASSERT_EQ(writes.size(), 8u);
  for (const auto& write : writes) EXPECT_EQ(write, writes.front()) << "the very same frame every time";
}

// The record starts zeroed, so waitTime is 0 without being set here.
TEST_F(CanBusTest, AWaitingTimeOfZeroMakesOneAttempt) {
  uint16_t count = 0;
  EXPECT_EQ(CANRx(&count, Message()), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.Writes(0x02).size(), 1u);
}

// A sequence number belongs to the call, not to the attempt: both writes carry 200 and the counter
// moves on once, to 201.
TEST_F(CanBusTest, ARetryKeepsTheSequenceByteAndTheCounter) {
  Message()->waitTime = 500;
  bus.InjectFault(0x82, 0, Fault{FaultKind::NeverCompletes});  // first attempt times out
  logger->WithState([](sim::MxLogger::State& s) {
    s.can.received.push_back({1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x42});
  });
  NumberFramesUntil(200);
  uint16_t count = 0;
  EXPECT_EQ(CANRx(&count, Message()), KORVANE_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Message()->data[0], 0x42);
  EXPECT_EQ(Library().sequenceCounter, 201);
  const auto writes = bus.Writes(0x02);
  ASSERT_GE(writes.size(), 2u);
  for (const auto& write : writes) EXPECT_EQ(write[0], 200);
}

// One message is queued but the device declares two. The call still returns success, with the
// record zeroed and the count left alone, so the return value alone does not tell a caller that a
// message was received.
TEST_F(CanBusTest, ACountOfTwoEndsTheWaitWithAnEmptyRecord) {
  logger->WithState([](sim::MxLogger::State& s) {
    s.can.received.push_back({1, 2, 1, 5, 0, 0, 0, 0, 0, 0, 0, 9});
    s.can.overrideCount = true;
    s.can.countToDeclare = 2;
  });
  std::memset(RecordBytes(), 0xEE, sizeof(CanMessage));
  Message()->waitTime = 100;
  uint16_t count = 0xBEEF;
  EXPECT_EQ(CANRx(&count, Message()), KORVANE_SUCCESS);
  EXPECT_EQ(count, 0xBEEF) << "the count variable is not written";
  EXPECT_TRUE(RecordIsZero());
}

// Four different values show that none are swapped on the way, and 0xFFFFFFFF that the last keeps
// its full 32 bits.
TEST_F(CanBusTest, TheBusParametersReachTheDevice) {
  ASSERT_EQ(InitBus(1, 2, 3, 0xFFFFFFFF), KORVANE_SUCCESS);
  logger->WithState([](sim::MxLogger::State& s) {
    EXPECT_TRUE(s.can.busOpen);
    EXPECT_EQ(s.can.busParameters, (std::array<uint32_t, 4>{1, 2, 3, 0xFFFFFFFF}));
  });
  ASSERT_EQ(DeInitBus(), KORVANE_SUCCESS);
  EXPECT_FALSE(logger->WithState([](sim::MxLogger::State& s) { return s.can.busOpen; }));
}

}  // namespace
}  // namespace korvane::testing
