// SPDX-License-Identifier: MIT
// The SD card catalogue against the simulated logger: the frames on the
// wire, the fields handed to each output, and the failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "core/device_table.h"
#include "support/frame_numbering.h"
#include "support/library_access.h"
#include "korvane.h"
#include "logs/sd_logger_fixture.h"
#include "support/case_names.h"

namespace korvane {
namespace {

using testing::SdLoggerTest;
using Bytes = std::vector<uint8_t>;

// Every request of the card and its exact frame, sent with sequence byte 0x30.
struct RequestCase {
  const char* name;
  // Gives 0 for success, also where the export itself returns a count.
  std::function<uint8_t()> call;
  Bytes frame;
};
KORVANE_PRINT_ROW_AS_NAME(RequestCase)

uint16_t u16Out;
uint32_t u32Out;
// Values 1 to 7 of a log record in the record's own order. Like the other outputs here, they are
// at file scope so that the capture-free calls in the table can reach them.
uint32_t infoValues[7];
uint8_t infoBlock16[16];
uint8_t infoBlock255[255];
const uint8_t kLayout[3] = {1, 2, 3};

// Byte 0 is the sequence number, bytes 1 and 2 the whole length, bytes 3 and 4 the command, all
// low byte first; then come the arguments and a sum. Here the length is 8, the argument 0x1234
// travels as 34 12, and 0x30 + 0x08 + 0x0E + 0x34 + 0x12 = 0x8C.
const Bytes kFormatFrame = {0x30, 0x08, 0x00, 0x0E, 0x00, 0x34, 0x12, 0x8C};
// The shortest form: without arguments, the five header bytes and the sum make 6.
const Bytes kCountFrame = {0x30, 0x06, 0x00, 0x0F, 0x00, 0x45};
const Bytes kInfoFrame = {0x30, 0x08, 0x00, 0x10, 0x00, 0x02, 0x01, 0x4B};
const Bytes kSectorFrame = {0x30, 0x06, 0x00, 0x17, 0x00, 0x4D};
const Bytes kPartitionCountFrame = {0x30, 0x07, 0x00, 0x25, 0x00, 0x07, 0x63};
// The partition takes one byte and the log number two, so 7 and 0x0A0B become 07 0B 0A.
const Bytes kPartitionInfoFrame = {0x30, 0x09, 0x00, 0x26, 0x00, 0x07, 0x0B, 0x0A, 0x7B};
// The layout's size goes before its bytes. The bytes add up to 0x21A, of which the sum byte keeps
// 0x1A.
const Bytes kPartitionFormatFrame = {0x30, 0x0C, 0x00, 0x28, 0x00, 0xEF, 0xBE,
                                     0x03, 0x01, 0x02, 0x03, 0x1A};
// The first and last sector as four bytes each, low byte first, then two zero bytes before the
// sum. The length 0x10 counts all 16 bytes.
const Bytes kRequestDataFrame = {0x30, 0x10, 0x00, 0x13, 0x00, 0x04, 0x03, 0x02,
                                 0x01, 0x06, 0x03, 0x02, 0x01, 0x00, 0x00, 0x69};
const Bytes kStopFrame = {0x30, 0x06, 0x00, 0x14, 0x00, 0x4A};

uint8_t SdInfo(decltype(&MxSDLogInfo) f) {
  uint32_t* v = infoValues;
  // The fifth to seventh pointers receive values 6, 7 and 5 of the record, so passing v[5], v[6]
  // and v[4] puts each value back in its own place.
  return f(0x0102, &v[0], &v[1], &v[2], &v[3], &v[5], &v[6], &v[4], infoBlock16, infoBlock255);
}

uint8_t PartitionInfo(decltype(&MxPartitionLogInfo) f) {
  uint32_t* v = infoValues;
  return f(7, 0x0A0B, &v[0], &v[1], &v[2], &v[3], &v[5], &v[6], &v[4], infoBlock16, infoBlock255);
}

// One file per test: the suites may run in parallel processes.
std::string DownloadPath() { return SdLoggerTest::TempPath("frame.bin"); }

// Two exports that send the same command share one frame constant, so they cannot drift apart.
// GetLogCount and GetPartitionLogCount return a count and no status; their rows turn the count
// expected from the card, 3 and 0, into 0 and any other into 0xFF.
const RequestCase kRequests[] = {
    {.name = "MxSDFormat", .call = [] { return MxSDFormat(0x1234, &u16Out); }, .frame = kFormatFrame},
    {.name = "FormatSDCard", .call = [] { return FormatSDCard(0x1234, &u16Out); }, .frame = kFormatFrame},
    {.name = "MxSDLogCount", .call = [] { return MxSDLogCount(&u16Out); }, .frame = kCountFrame},
    {.name = "GetLogCount",
     .call = [] { return static_cast<uint8_t>(GetLogCount() == 3 ? 0 : 0xFF); },
     .frame = kCountFrame},
    {.name = "MxSDLogInfo", .call = [] { return SdInfo(&MxSDLogInfo); }, .frame = kInfoFrame},
    {.name = "GetSDLogInfo", .call = [] { return SdInfo(&GetSDLogInfo); }, .frame = kInfoFrame},
    {.name = "MxSDCurrentSector", .call = [] { return MxSDCurrentSector(&u32Out); }, .frame = kSectorFrame},
    {.name = "MxPartitionLogCount",
     .call = [] { return MxPartitionLogCount(7, &u16Out); },
     .frame = kPartitionCountFrame},
    {.name = "GetPartitionLogCount",
     .call = [] { return static_cast<uint8_t>(GetPartitionLogCount(7) == 0 ? 0 : 0xFF); },
     .frame = kPartitionCountFrame},
    {.name = "MxPartitionLogInfo",
     .call = [] { return PartitionInfo(&MxPartitionLogInfo); },
     .frame = kPartitionInfoFrame},
    {.name = "GetPartitionLogInfo",
     .call = [] { return PartitionInfo(&GetPartitionLogInfo); },
     .frame = kPartitionInfoFrame},
    {.name = "MxPartitionFormat",
     .call = [] { return MxPartitionFormat(0xBEEF, 3, kLayout, &u16Out); },
     .frame = kPartitionFormatFrame},
    {.name = "FormatSDCardPartitions",
     .call = [] { return FormatSDCardPartitions(0xBEEF, 3, kLayout, &u16Out); },
     .frame = kPartitionFormatFrame},
    {.name = "MxSDRequestSendData",
     .call = [] { return MxSDRequestSendData(DownloadPath().c_str(), 0x01020304, 0x01020306); },
     .frame = kRequestDataFrame},
    {.name = "GetLogData",
     .call = [] { return GetLogData(DownloadPath().c_str(), 0x01020304, 0x01020306); },
     .frame = kRequestDataFrame},
    {.name = "MxSDStopSendData", .call = [] { return MxSDStopSendData(); }, .frame = kStopFrame},
    {.name = "StopLogData", .call = [] { return StopLogData(); }, .frame = kStopFrame},
};

class RequestFrame : public SdLoggerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestFrame, IsExactlyTheCommandsFrame) {
  // Leftovers of earlier commands must not leak into the frame.
  std::memset(Buffer0().request, 0xEE, 512);
  // The next frame then carries 0x30, the number the constants were worked out with. Another
  // number would change both byte 0 and the sum.
  NumberFramesUntil(0x30);
  EXPECT_EQ(GetParam().call(), 0);
  const auto writes = bus.Writes(kRequestPipe);
  // Exactly one write: a repeated request or an extra command would fail here, and the index below
  // needs at least one.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], GetParam().frame);
  // One command uses up one sequence number.
  EXPECT_EQ(Library().sequenceCounter, 0x31);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, RequestFrame, ::testing::ValuesIn(kRequests), korvane::testing::RowName());

// Partition layouts of every size up to the longest: the frame grows past
// 255 bytes and the sum stays its last byte.
class PartitionFormatFrame : public SdLoggerTest, public ::testing::WithParamInterface<int> {};

TEST_P(PartitionFormatFrame, CarriesTheLayoutInOrder) {
  const int n = GetParam();
  Bytes layout(n);
  // The bytes count up from 0x80 and wrap to 0 after 0xFF. As no layout is longer than 255, no
  // value occurs twice, and a lost or moved byte shows.
  std::iota(layout.begin(), layout.end(), uint8_t{0x80});
  Card([](sim::SdCardState& card) { card.formatResult = 0x0BAD; });
  NumberFramesUntil(0x05);
  uint16_t result = 0;
  ASSERT_EQ(MxPartitionFormat(0x0201, static_cast<uint8_t>(n), layout.data(), &result), 0);
  EXPECT_EQ(result, 0x0BAD);

  const auto writes = bus.Writes(kRequestPipe);
  ASSERT_EQ(writes.size(), 1u);
  const Bytes& frame = writes[0];
  // Nine bytes surround the layout: five of header, two of argument, one of size and the sum.
  const std::size_t length = static_cast<std::size_t>(n) + 9;
  ASSERT_EQ(frame.size(), length);
  // With n = 247 the length is 256, so byte 1 is 0x00 and byte 2 is 0x01. A length kept in one
  // byte would come out as 0.
  EXPECT_EQ(frame[1], static_cast<uint8_t>(length));
  EXPECT_EQ(frame[2], static_cast<uint8_t>(length >> 8));
  EXPECT_EQ((Bytes{frame[0], frame[3], frame[4], frame[5], frame[6], frame[7]}),
            (Bytes{0x05, 0x28, 0x00, 0x01, 0x02, static_cast<uint8_t>(n)}));
  EXPECT_EQ(Bytes(frame.begin() + 8, frame.end() - 1), layout);
  // Adds everything before the last byte; the comparison below keeps the low eight bits.
  const unsigned sum = std::accumulate(frame.begin(), frame.end() - 1, 0u);
  EXPECT_EQ(frame.back(), static_cast<uint8_t>(sum));
  // The simulated card took the layout out of the frame unchanged, so both ends agree on where it
  // begins and ends.
  EXPECT_EQ(Card([](sim::SdCardState& card) { return card.partitionLayout; }), layout);
}

// 246 gives a frame of 255 bytes, the longest whose length fits one byte, and 247 gives 256, the
// first that needs the second. 0 and 255 are the ends of the size's range.
INSTANTIATE_TEST_SUITE_P(Sizes, PartitionFormatFrame, ::testing::Values(0, 1, 246, 247, 255),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return "Layout" + std::to_string(row.param) + "Bytes";
                         });

TEST_F(SdLoggerTest, PartitionFormatFramesOfTheEdgeSizesHaveTheirLengths) {
  const uint8_t layout[255] = {};
  for (const auto& [n, length] : {std::pair{0, 9}, {247, 256}, {255, 264}}) {
    // Without this, the second round would find two writes on the pipe, its own and the one
    // before.
    bus.ClearRecords();
    uint16_t result;
    ASSERT_EQ(MxPartitionFormat(0, static_cast<uint8_t>(n), layout, &result), 0);
    ASSERT_EQ(bus.Writes(kRequestPipe).size(), 1u);
    EXPECT_EQ(bus.Writes(kRequestPipe)[0].size(), static_cast<std::size_t>(length)) << "n = " << n;
  }
}

// Outputs written byte for byte to unaligned places.
TEST_F(SdLoggerTest, CountsSectorAndFormatResultsReachUnalignedOutputs) {
  Card([](sim::SdCardState& card) {
    // 0x0123 has two different bytes, so an output written high byte first would be noticed.
    card.logs.resize(0x0123);
    card.partitions[4].resize(0x0045);
    card.currentSector = 0x89ABCDEF;
    card.formatResult = 0xA55A;
  });
  // The area itself is aligned to 8, which makes the odd offsets used below certain to be
  // unaligned for two-byte and four-byte values.
  alignas(8) uint8_t area[16];
  std::memset(area, 0xCC, sizeof area);
  ASSERT_EQ(MxSDLogCount(reinterpret_cast<uint16_t*>(area + 1)), 0);
  // The count fills bytes 1 and 2, low byte first. Bytes 0 and 3 must keep the filler, or the call
  // wrote too much.
  EXPECT_EQ((Bytes(area, area + 4)), (Bytes{0xCC, 0x23, 0x01, 0xCC}));
  ASSERT_EQ(MxPartitionLogCount(4, reinterpret_cast<uint16_t*>(area + 3)), 0);
  EXPECT_EQ((Bytes(area + 3, area + 6)), (Bytes{0x45, 0x00, 0xCC}));
  ASSERT_EQ(MxSDCurrentSector(reinterpret_cast<uint32_t*>(area + 7)), 0);
  // Four bytes from offset 7 end at 10, so bytes 6 and 11 are the neighbours to watch.
  EXPECT_EQ((Bytes(area + 6, area + 12)), (Bytes{0xCC, 0xEF, 0xCD, 0xAB, 0x89, 0xCC}));
  EXPECT_EQ(GetLogCount(), 0x0123);
  EXPECT_EQ(GetPartitionLogCount(4), 0x0045);
  // Partition 5 was given no logs, so the 0x45 of partition 4 must not turn up here.
  EXPECT_EQ(GetPartitionLogCount(5), 0);

  ASSERT_EQ(MxSDFormat(0x7777, reinterpret_cast<uint16_t*>(area + 13)), 0);
  EXPECT_EQ((Bytes(area + 12, area + 16)), (Bytes{0xCC, 0x5A, 0xA5, 0xCC}));
  // The result and the argument are different numbers, so this proves that the argument reached
  // the card and was not mixed up with the answer.
  EXPECT_EQ(Card([](sim::SdCardState& card) { return card.lastFormatArgument; }), 0x7777);
  EXPECT_EQ(GetLogCount(), 0) << "formatting empties the card";
  EXPECT_EQ(GetPartitionLogCount(4), 0);
}

// The nine outputs of a log information record, in their own byte arena
// at odd offsets, every byte around them a sentinel.
struct InfoArena {
  static constexpr uint8_t kSentinel = 0xA7;
  // Six bytes apart: four for the value and two that stay sentinels. The value at 1 fills 1 to 4
  // and leaves 5 and 6 as its guard.
  static constexpr std::size_t kValueAt[7] = {1, 7, 13, 19, 25, 31, 37};  // by output pointer
  static constexpr std::size_t kBlock16At = 43;
  // Fills 61 to 315, so byte 316 still lies inside the 320-byte arena and can show a write past
  // the end.
  static constexpr std::size_t kBlock255At = 61;
  std::array<uint8_t, 320> bytes;
  InfoArena() { bytes.fill(kSentinel); }
  // Pointers are numbered from 1, as in the export's parameter list, so pointer 1 uses entry 0.
  uint32_t* Value(int pointer) { return reinterpret_cast<uint32_t*>(bytes.data() + kValueAt[pointer - 1]); }
  Bytes At(std::size_t at, std::size_t count) const { return Bytes(bytes.begin() + at, bytes.begin() + at + count); }
};

Bytes Le32Bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

sim::SdLogRecord DistinctRecord() {
  sim::SdLogRecord record;
  // The first value is 0x11121314 and the second 0x22232425: the four bytes of each differ and so
  // do the values, so a swapped field or a wrong byte order cannot pass.
  for (int i = 0; i < 7; ++i) record.values[i] = 0x11111111u * (i + 1) + 0x00010203u;
  for (int i = 0; i < 16; ++i) record.block16[i] = static_cast<uint8_t>(0x40 + i);
  // Runs from 255 down to 1 and never reaches 0, so a zero in the output cannot be taken for a
  // byte of the block.
  for (int i = 0; i < 255; ++i) record.block255[i] = static_cast<uint8_t>(255 - i);
  return record;
}

struct InfoOperation {
  const char* name;
  std::function<uint8_t(InfoArena&)> call;
  // Puts the record where this row's call will look for it; the two have to agree on the log
  // number and the partition.
  std::function<void(sim::SdCardState&, const sim::SdLogRecord&)> place;
};
KORVANE_PRINT_ROW_AS_NAME(InfoOperation)

uint8_t CallSd(decltype(&MxSDLogInfo) f, InfoArena& a) {
  // The pointers go in plain order 1 to 7. Which value each one receives is left for the tests to
  // check.
  return f(2, a.Value(1), a.Value(2), a.Value(3), a.Value(4), a.Value(5), a.Value(6), a.Value(7),
           a.bytes.data() + InfoArena::kBlock16At, a.bytes.data() + InfoArena::kBlock255At);
}

uint8_t CallPartition(decltype(&MxPartitionLogInfo) f, InfoArena& a) {
  return f(3, 2, a.Value(1), a.Value(2), a.Value(3), a.Value(4), a.Value(5), a.Value(6), a.Value(7),
           a.bytes.data() + InfoArena::kBlock16At, a.bytes.data() + InfoArena::kBlock255At);
}

void PlaceOnCard(sim::SdCardState& card, const sim::SdLogRecord& record) {
  // Makes room for log 2, the one CallSd asks for. Logs 0 and 1 keep their default contents, so a
  // read of the wrong log is noticed.
  card.logs.resize(3);
  card.logs[2] = record;
}

void PlaceInPartition(sim::SdCardState& card, const sim::SdLogRecord& record) {
  // Partition 3 and log 2 are different numbers, so exchanging the two arguments would miss the
  // record.
  card.partitions[3].resize(3);
  card.partitions[3][2] = record;
}

const InfoOperation kInfoOperations[] = {
    {.name = "MxSDLogInfo", .call = [](InfoArena& a) { return CallSd(&MxSDLogInfo, a); }, .place = PlaceOnCard},
    {.name = "GetSDLogInfo", .call = [](InfoArena& a) { return CallSd(&GetSDLogInfo, a); }, .place = PlaceOnCard},
    {.name = "MxPartitionLogInfo",
     .call = [](InfoArena& a) { return CallPartition(&MxPartitionLogInfo, a); },
     .place = PlaceInPartition},
    {.name = "GetPartitionLogInfo",
     .call = [](InfoArena& a) { return CallPartition(&GetPartitionLogInfo, a); },
     .place = PlaceInPartition},
};

class LogInfo : public SdLoggerTest, public ::testing::WithParamInterface<InfoOperation> {};

TEST_P(LogInfo, EveryOutputGetsItsFieldAndNothingAround) {
  const sim::SdLogRecord record = DistinctRecord();
  Card([&](sim::SdCardState& card) { GetParam().place(card, record); });
  std::memset(Buffer0().response, 0xEE, 400);  // what an earlier answer left
  InfoArena arena;
  ASSERT_EQ(GetParam().call(arena), 0);

  // Pointer 5 takes value 6, pointer 6 value 7, pointer 7 value 5.
  const int fieldOfPointer[7] = {1, 2, 3, 4, 6, 7, 5};
  for (int pointer = 1; pointer <= 7; ++pointer) {
    // Both numberings start at 1, hence the two subtractions: pointer 5 has entry 4, which is 6,
    // and value 6 is values[5].
    EXPECT_EQ(arena.At(InfoArena::kValueAt[pointer - 1], 4), Le32Bytes(record.values[fieldOfPointer[pointer - 1] - 1]))
        << "output pointer " << pointer;
  }
  EXPECT_EQ(arena.At(InfoArena::kBlock16At, 16), Bytes(record.block16.begin(), record.block16.end()));
  // 252 bytes of the block, the answer's sum byte, then two zero bytes.
  const auto reads = bus.Records();
  // The recorded answer supplies the sum byte, so the test need not work it out itself.
  const auto answer = std::find_if(reads.begin(), reads.end(), [](const sim::TransferRecord& r) {
    return r.kind == sim::RecordKind::Read && r.endpoint == kResponsePipe;
  });
  ASSERT_NE(answer, reads.end());
  // Five header bytes, 7 * 4 = 28 of values, 16 and 252 of the blocks and the sum make 302, so the
  // sum is byte 301. The output is 255 bytes long and so takes in the sum and two bytes beyond the
  // answer.
  ASSERT_EQ(answer->bytes.size(), 302u);
  Bytes block255(record.block255.begin(), record.block255.begin() + 252);
  block255.push_back(answer->bytes[301]);
  block255.push_back(0);
  block255.push_back(0);
  EXPECT_EQ(arena.At(InfoArena::kBlock255At, 255), block255);

  // Nothing outside the nine fields changed.
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{11}, std::size_t{17}, std::size_t{23},
                         std::size_t{29}, std::size_t{35}, std::size_t{41}, std::size_t{42},
                         InfoArena::kBlock16At + 16, InfoArena::kBlock255At - 1, InfoArena::kBlock255At + 255}) {
    // Byte 5 follows the first value's bytes 1 to 4, and the others guard the remaining fields in
    // the same way.
    EXPECT_EQ(arena.bytes[at], InfoArena::kSentinel) << "byte " << at;
  }
}

TEST_P(LogInfo, AShortAnswerStillSucceedsWithTheMissingBytesZero) {
  Card([&](sim::SdCardState& card) { GetParam().place(card, DistinctRecord()); });
  // 40 bytes: the seven values and the first seven bytes of the 16-byte block.
  bus.InjectFault(kResponsePipe, 0, sim::Fault{.kind = sim::FaultKind::Short, .length = 40});
  InfoArena arena;
  ASSERT_EQ(GetParam().call(arena), 0);
  const sim::SdLogRecord record = DistinctRecord();
  // The exchanged order of pointers 5 to 7 holds for a short answer too. Five header bytes and 28
  // of values come to 33, so the values arrived whole.
  EXPECT_EQ(arena.At(InfoArena::kValueAt[4], 4), Le32Bytes(record.values[5]));
  EXPECT_EQ(arena.At(InfoArena::kValueAt[6], 4), Le32Bytes(record.values[4]));
  Bytes block16(record.block16.begin(), record.block16.begin() + 7);
  // 40 - 33 leaves 7 bytes of the block, and the other 9 must read as zero.
  block16.resize(16, 0);
  EXPECT_EQ(arena.At(InfoArena::kBlock16At, 16), block16);
  EXPECT_EQ(arena.At(InfoArena::kBlock255At, 255), Bytes(255, 0));
}

TEST_P(LogInfo, FailuresLeaveEveryOutputUntouched) {
  // One arena serves all three failing calls, so a write by one of them is still visible in the
  // comparison at the end.
  InfoArena arena;
  bus.InjectFault(kRequestPipe, 0, sim::Fault{.kind = sim::FaultKind::StartFailsOther});
  EXPECT_EQ(GetParam().call(arena), 6) << "request not sent";
  bus.InjectFault(kResponsePipe, 0, sim::Fault{.kind = sim::FaultKind::NeverCompletes});
  EXPECT_EQ(GetParam().call(arena), 6) << "no answer";
  CloseDevice(0);
  // A call without an open device ends before a frame is numbered, so the counter must read the
  // same afterwards.
  const uint8_t counter = Library().sequenceCounter;
  EXPECT_EQ(GetParam().call(arena), 7);
  EXPECT_EQ(Library().sequenceCounter, counter);
  // A new arena is all sentinels, so this compares the outputs and the gaps between them at once.
  EXPECT_EQ(arena.bytes, InfoArena().bytes);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, LogInfo, ::testing::ValuesIn(kInfoOperations), korvane::testing::RowName());

// The single-value commands on failure: 6 or 7 and the output untouched;
// the value-returning forms give 0.
struct ValueOperation {
  const char* name;
  // The output comes as a byte pointer because the commands write different widths; each row casts
  // it to its own type.
  std::function<uint8_t(uint8_t* out)> call;
};
KORVANE_PRINT_ROW_AS_NAME(ValueOperation)

const ValueOperation kValueOperations[] = {
    {.name = "MxSDLogCount", .call = [](uint8_t* out) { return MxSDLogCount(reinterpret_cast<uint16_t*>(out)); }},
    {.name = "MxPartitionLogCount",
     .call = [](uint8_t* out) { return MxPartitionLogCount(1, reinterpret_cast<uint16_t*>(out)); }},
    {.name = "MxSDCurrentSector",
     .call = [](uint8_t* out) { return MxSDCurrentSector(reinterpret_cast<uint32_t*>(out)); }},
    {.name = "MxSDFormat", .call = [](uint8_t* out) { return MxSDFormat(1, reinterpret_cast<uint16_t*>(out)); }},
    {.name = "MxPartitionFormat",
     .call = [](uint8_t* out) { return MxPartitionFormat(1, 3, kLayout, reinterpret_cast<uint16_t*>(out)); }},
};

class ValueFailure : public SdLoggerTest, public ::testing::WithParamInterface<ValueOperation> {
 protected:
  void SetUp() override {
    SdLoggerTest::SetUp();
    // Real values that differ from the 0xA7 filler: a command that wrote its answer in spite of
    // the failure would change the output.
    Card([](sim::SdCardState& card) {
      card.logs.resize(9);
      card.partitions[1].resize(9);
      card.currentSector = 99;
      card.formatResult = 9;
    });
  }
};

TEST_P(ValueFailure, LeavesTheOutputUntouched) {
  uint8_t out[4] = {0xA7, 0xA7, 0xA7, 0xA7};
  bus.InjectFault(kRequestPipe, 0, sim::Fault{.kind = sim::FaultKind::StartFailsOther});
  EXPECT_EQ(GetParam().call(out), 6);
  // Taken after the first failing call, so the difference covers just the call that waits for an
  // answer.
  const uint64_t before = bus.NowMs();
  bus.InjectFault(kResponsePipe, 0, sim::Fault{.kind = sim::FaultKind::NeverCompletes});
  EXPECT_EQ(GetParam().call(out), 6);
  // The bus keeps simulated time, so the wait can be compared exactly and not within a margin.
  EXPECT_EQ(bus.NowMs() - before, 5000u) << "the fixed 5,000 ms wait";
  CloseDevice(0);
  EXPECT_EQ(GetParam().call(out), 7);
  // Looks at all four bytes, also for commands whose output is two bytes wide.
  EXPECT_EQ((Bytes(out, out + 4)), (Bytes{0xA7, 0xA7, 0xA7, 0xA7}));
}

INSTANTIATE_TEST_SUITE_P(Each, ValueFailure, ::testing::ValuesIn(kValueOperations), korvane::testing::RowName());

TEST_F(SdLoggerTest, CountsThatCannotBeReadAreZero) {
  Card([](sim::SdCardState& card) {
    // The counts are not zero, so a 0 from the calls below means a failed read and not an empty
    // card. A caller of these forms cannot tell the two apart.
    card.logs.resize(5);
    card.partitions[2].resize(6);
  });
  bus.InjectFault(kResponsePipe, 0, sim::Fault{.kind = sim::FaultKind::NeverCompletes});
  EXPECT_EQ(GetLogCount(), 0);
  bus.InjectFault(kRequestPipe, 0, sim::Fault{.kind = sim::FaultKind::StartFailsOther});
  // The fault on the request pipe meets this call's request, the first one sent after it was set;
  // the next call goes through again.
  EXPECT_EQ(GetPartitionLogCount(2), 0);
  EXPECT_EQ(GetLogCount(), 5) << "the device still answers afterwards";
  CloseDevice(0);
  EXPECT_EQ(GetLogCount(), 0);
  EXPECT_EQ(GetPartitionLogCount(2), 0);
}

}  // namespace
}  // namespace korvane
