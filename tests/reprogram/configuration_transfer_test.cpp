// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/library_access.h"
#include "korvane.h"
#include "reprogram_fixture.h"
#include "usb/answer_read.h"
#include "support/case_names.h"
#include "support/non_file_paths.h"

namespace korvane::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

// Command codes, which travel in byte 3 of a frame. The first three send a configuration; the last
// two read it back.
constexpr uint8_t kConfigStart = 0x0B;
constexpr uint8_t kConfigBlock = 0x0C;
constexpr uint8_t kConfigEnd = 0x0D;
constexpr uint8_t kConfigInfo = 0x0A;
constexpr uint8_t kReadChunk = 0x1C;

// Start frame: the total, then the file's bytes 6 to 21 (zeros past its end).
Bytes ConfigStartFrame(uint8_t sequence, const Bytes& file) {
  Bytes payload;
  AppendLe32(payload, static_cast<uint32_t>(file.size()));
  // The test against the file size pads short files. A 10-byte file gives bytes 6 to 9 and twelve
  // zeros, a 1-byte file sixteen zeros. The payload is thus 20 bytes whatever the file's length.
  for (size_t i = 6; i < 22; ++i) payload.push_back(i < file.size() ? file[i] : 0);
  return Frame(sequence, kConfigStart, payload);
}

class ConfigurationTransfer : public ReprogramFixture {};

// One file size and the blocks it must be cut into. The unit B is 490 bytes at high speed and 42
// at full speed, and the last block may be one byte longer. So 491 bytes go in one block, but 492
// go as 490 and 2.
struct SizeCase {
  const char* name;
  uint8_t speed;
  uint32_t size;
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // offset, length
};
KORVANE_PRINT_ROW_AS_NAME(SizeCase)

class ConfigurationOfSize : public ConfigurationTransfer, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ConfigurationOfSize, GoesInTheExpectedBlocksAndIsKept) {
  const SizeCase& c = GetParam();
  OpenLogger(c.speed);
  const Bytes file = Pattern(c.size, 5);
  const std::string path = WriteFile("config_size.bin", file);
  // The numbering is taken from the library after opening, so the expected frames do not assume
  // where it starts.
  const uint8_t first = Library().sequenceCounter;
  uint16_t result = 0xBEEF;

  EXPECT_EQ(MxReconfigureFile(path.c_str(), &result), KORVANE_SUCCESS);

  std::vector<Bytes> expected = {ConfigStartFrame(first, file)};
  for (const auto& [offset, length] : c.blocks) {
    // The count of frames gathered so far is also the distance from the first sequence number: the
    // first block gets first + 1. The cast makes it wrap after 255, as the library's counter does.
    expected.push_back(BlockFrame(static_cast<uint8_t>(first + expected.size()), kConfigBlock, file, offset, length));
  }
  // The end frame comes last and carries the 16-bit sum of the whole file, not of the last block.
  expected.push_back(EndFrame(static_cast<uint8_t>(first + expected.size()), kConfigEnd, Sum16(file)));
  EXPECT_EQ(bus.Writes(kOut), expected);
  EXPECT_EQ(result, Sum16(file)) << "bytes 5-6 of the end frame's answer: the device's own sum";
  Logger([&](sim::ReprogramState& r) {
    EXPECT_EQ(r.configurationsAccepted, 1u);
    // Comparing the frames shows what was sent; this shows that the device put the blocks together
    // into the same file.
    EXPECT_EQ(r.configuration, file);
  });
}

// The sizes lie around the limits where the number of blocks changes. With 85 bytes at full speed
// the extra byte joins the second block, 42 + 43, and no third block is sent.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ConfigurationOfSize,
    ::testing::Values(
        SizeCase{.name = "HighSpeedB", .speed = kHighSpeed, .size = 490, .blocks = {{0, 490}}},
        SizeCase{.name = "HighSpeedBPlus1", .speed = kHighSpeed, .size = 491, .blocks = {{0, 491}}},
        SizeCase{.name = "HighSpeedBPlus2", .speed = kHighSpeed, .size = 492, .blocks = {{0, 490}, {490, 2}}},
        SizeCase{.name = "FullSpeedB", .speed = kFullSpeed, .size = 42, .blocks = {{0, 42}}},
        SizeCase{.name = "FullSpeedBPlus1", .speed = kFullSpeed, .size = 43, .blocks = {{0, 43}}},
        SizeCase{.name = "FullSpeedBPlus2", .speed = kFullSpeed, .size = 44, .blocks = {{0, 42}, {42, 2}}},
        SizeCase{.name = "FullSpeedTwoBPlus1", .speed = kFullSpeed, .size = 85, .blocks = {{0, 42}, {42, 43}}},
        SizeCase{.name = "OneByte", .speed = kHighSpeed, .size = 1, .blocks = {{0, 1}}},
        SizeCase{.name = "ShorterThanTheStartExcerpt", .speed = kFullSpeed, .size = 10, .blocks = {{0, 10}}}),
    korvane::testing::RowName());

TEST_F(ConfigurationTransfer, StartFrameCarriesFileOffsets6To21AndTheTotal) {
  OpenLogger(kHighSpeed);
  Bytes file = Pattern(4000);
  const std::string path = WriteFile("config_head.bin", file);
  const uint8_t first = Library().sequenceCounter;
  uint16_t result = 0;

  EXPECT_EQ(SendConfiguration(path.c_str(), &result), KORVANE_SUCCESS);
  const auto writes = bus.Writes(kOut);
  ASSERT_FALSE(writes.empty());
  // Length 26 is 6 bytes of framing, 4 of total and 16 of excerpt. The total of 4000 is 0x0FA0,
  // sent low byte first as A0 0F 00 00.
  Bytes start = {first, 26, 0, kConfigStart, 0, 0xA0, 0x0F, 0, 0};
  start.insert(start.end(), file.begin() + 6, file.begin() + 22);
  // The sum is worked out here by hand and not through the Frame helper, so this test also checks
  // the frames that the other tests build with it.
  unsigned sum = 0;
  for (uint8_t byte : start) sum += byte;
  start.push_back(static_cast<uint8_t>(sum));
  EXPECT_EQ(writes[0], start);
  EXPECT_EQ(writes.size(), 1u + 9u + 1u) << "eight blocks of 490 and one of 80";
  Logger([&](sim::ReprogramState& r) {
    // The device keeps the excerpt as its configuration identity, which is why those 16 bytes have
    // to come from offset 6.
    EXPECT_TRUE(std::equal(r.configGuid.begin(), r.configGuid.end(), file.begin() + 6));
  });
}

TEST_F(ConfigurationTransfer, ResultTakesTheResponseAreaWhenTheEndAnswerDoesNotCome) {
  // The end frame's answer never arrives: the result holds what the area
  // held, the answer to the last block (its count of bytes received).
  OpenLogger(kFullSpeed);
  const std::string path = WriteFile("config_silent_end.bin", Pattern(100));
  Logger([&](sim::ReprogramState& r) {
    // Frames count from 0, so 4 is the end frame. At full speed the 100 bytes go as 42, 42 and 16.
    r.refuseFrame = 4;  // start, three blocks, end
    r.refusal = sim::ReprogramState::Refusal::Silent;
  });
  uint16_t result = 0xBEEF;
  const uint64_t start = bus.NowMs();

  EXPECT_EQ(MxReconfigureFile(path.c_str(), &result), 1);
  // The blocks are answered without delay on the simulated clock, so the whole 5000 ms is the wait
  // for the end frame's answer.
  EXPECT_EQ(bus.NowMs() - start, 5000u);
  EXPECT_EQ(bus.Writes(kOut).size(), 5u);
  // The last block had only 16 bytes, so the 100 is the running total that its answer reported,
  // not the length of that block.
  EXPECT_EQ(result, 100);
}

// One fault and the number of frames that still reach the bus. Occurrences count from 0 on each
// endpoint: 0 is the start frame or its answer, 1 to 3 are the blocks and 4 is the end frame.
struct StopCase {
  const char* name;
  uint8_t endpoint;
  uint32_t occurrence;
  Fault fault;
  size_t framesWritten;
};
KORVANE_PRINT_ROW_AS_NAME(StopCase)

class ConfigurationStops : public ConfigurationTransfer, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ConfigurationStops, BeforeTheEndAnswerLeaveTheResultAlone) {
  const StopCase& c = GetParam();
  OpenLogger(kFullSpeed);
  const std::string path = WriteFile("config_stop.bin", Pattern(100));
  bus.InjectFault(c.endpoint, c.occurrence, c.fault);
  // A value that neither a sum nor a count leaves by chance here, so an unwanted write to the
  // result would show.
  uint16_t result = 0xBEEF;

  EXPECT_EQ(MxReconfigureFile(path.c_str(), &result), 1);
  // This is the difference from a lost end answer, after which the result is written. When the
  // transfer stops earlier, or the end frame cannot be sent, the caller's variable keeps its
  // value.
  EXPECT_EQ(result, 0xBEEF);
  EXPECT_EQ(bus.Writes(kOut).size(), c.framesWritten);
  // Blocks may have arrived, but without the end frame the device does not accept a configuration.
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.configurationsAccepted, 0u); });
}

// A failed write leaves its own frame out of the count, while a failed answer does not. The second
// block is the third frame, so its failed write leaves 2 frames and its failed answer 3.
INSTANTIATE_TEST_SUITE_P(Table, ConfigurationStops,
                         ::testing::Values(StopCase{.name = "StartWriteFails",
                                                    .endpoint = kOut,
                                                    .occurrence = 0,
                                                    .fault = Fault{FaultKind::StartFailsOther},
                                                    .framesWritten = 0},
                                           StopCase{.name = "SecondBlockAckFails",
                                                    .endpoint = kIn,
                                                    .occurrence = 2,
                                                    .fault = Fault{FaultKind::FailsOnCompletion},
                                                    .framesWritten = 3},
                                           StopCase{.name = "SecondBlockWriteTimesOut",
                                                    .endpoint = kOut,
                                                    .occurrence = 2,
                                                    .fault = Fault{FaultKind::NeverCompletes},
                                                    .framesWritten = 2},
                                           StopCase{.name = "UnpluggedAtTheEndFrame",
                                                    .endpoint = kOut,
                                                    .occurrence = 4,
                                                    .fault = Fault{FaultKind::Unplug},
                                                    .framesWritten = 4},
                                           StopCase{.name = "EndWriteFails",
                                                    .endpoint = kOut,
                                                    .occurrence = 4,
                                                    .fault = Fault{FaultKind::StartFailsBadBuffer},
                                                    .framesWritten = 4}),
                         korvane::testing::RowName());

TEST_F(ConfigurationTransfer, EmptyAcknowledgementStopsNothing) {
  OpenLogger(kFullSpeed);
  const std::string path = WriteFile("config_empty_ack.bin", Pattern(100));
  // The read of the second block's answer completes with no bytes. A completed read is enough to
  // go on, whatever it holds; only a read that fails stops the transfer.
  bus.InjectFault(kIn, 2, Fault{FaultKind::Short, 0, 0});
  uint16_t result = 0;
  EXPECT_EQ(MxReconfigureFile(path.c_str(), &result), KORVANE_SUCCESS);
  EXPECT_EQ(bus.Writes(kOut).size(), 5u) << "start, three blocks, end";
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.configurationsAccepted, 1u); });
}

TEST_F(ConfigurationTransfer, RefusedFilesSendNothing) {
  OpenLogger(kHighSpeed);
  // Removes a file that an earlier run may have left, so that the path really is missing.
  std::remove(TempPath("config_missing.bin").c_str());
  const std::string directory = TempPath("config_folder");
  std::filesystem::create_directories(directory);
  // Four ways to be refused: a missing file, an empty one, one a single byte over the limit, and a
  // folder.
  const std::string files[] = {TempPath("config_missing.bin"), WriteFile("config_empty.bin", {}),
                               WriteFile("config_too_long.bin", Pattern(kImageSize + 1)), directory};
  const uint8_t counter = Library().sequenceCounter;
  for (const std::string& path : files) {
    uint16_t result = 0xBEEF;
    EXPECT_EQ(MxReconfigureFile(path.c_str(), &result), 1) << path;
    EXPECT_EQ(result, 0xBEEF) << path;
  }
  EXPECT_TRUE(bus.Records().empty());
  // Together with the empty record this shows that the file is checked before any frame is built,
  // since building one would use up a number.
  EXPECT_EQ(Library().sequenceCounter, counter);
}

TEST_F(ConfigurationTransfer, LargestFileGoesWhole) {
  OpenLogger(kHighSpeed);
  // With recording off there are no frames to compare, so the test relies on the device's sum and
  // on the configuration it kept.
  bus.SetRecording(false);
  // kImageSize is the largest size accepted; one byte more is refused in the test above.
  const Bytes file = Pattern(kImageSize, 11);
  const std::string path = WriteFile("config_largest.bin", file);
  uint16_t result = 0;

  EXPECT_EQ(MxReconfigureFile(path.c_str(), &result), KORVANE_SUCCESS);
  EXPECT_EQ(result, Sum16(file));
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.configuration, file); });
}

// The result variable of a packed caller record may sit at an odd address.
TEST_F(ConfigurationTransfer, ResultAtAnOddAddressIsWrittenByteByByte) {
  OpenLogger(kHighSpeed);
  const Bytes file = Pattern(1000, 3);
  const std::string path = WriteFile("config_odd.bin", file);
  // The alignment to 4 makes storage + 1 odd for certain. The bytes on either side of the result
  // act as guards.
  alignas(4) uint8_t storage[4] = {0xAA, 0xAA, 0xAA, 0xAA};

  EXPECT_EQ(MxReconfigureFile(path.c_str(), reinterpret_cast<uint16_t*>(storage + 1)), KORVANE_SUCCESS);
  const uint16_t sum = Sum16(file);
  uint16_t written = 0;
  // Copied out with memcpy because reading a uint16_t directly through an odd address is not
  // allowed in C++.
  std::memcpy(&written, storage + 1, sizeof written);
  EXPECT_EQ(written, sum);
  EXPECT_EQ(storage[0], 0xAA);
  EXPECT_EQ(storage[3], 0xAA) << "nothing beside the two bytes";
}

// No logger is opened here. Sending reports the missing device as a plain 1, unlike reading back,
// which gives KORVANE_NO_DEVICE. The file itself is valid, so it is not the reason for the
// failure.
TEST_F(ConfigurationTransfer, WithNoDeviceTheFirstWriteFails) {
  const std::string path = WriteFile("config_nodevice.bin", {1, 2, 3});
  uint16_t result = 0xBEEF;
  EXPECT_EQ(MxReconfigureFile(path.c_str(), &result), 1);
  EXPECT_EQ(result, 0xBEEF);
  EXPECT_TRUE(bus.Records().empty());
}

// ---- read-back ----

class ConfigurationReadBack : public ConfigurationTransfer {
 protected:
  // Puts the configuration straight into the simulated device, so the read-back tests do not
  // depend on the sending commands. It needs an opened logger and sends no frames.
  void HoldConfiguration(const Bytes& configuration) {
    Logger([&](sim::ReprogramState& r) { r.configuration = configuration; });
  }
};

// The chunks are 200 bytes each until less than that remains, and the last one asks for the exact
// rest: 450 gives 200, 200 and 50.
struct ReadBackCase {
  const char* name;
  uint32_t size;
  std::vector<uint32_t> chunks;
};
KORVANE_PRINT_ROW_AS_NAME(ReadBackCase)

class ReadBackOfSize : public ConfigurationReadBack, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackOfSize, AsksInChunksOf200AndTheFileHoldsExactlyTheConfiguration) {
  const ReadBackCase& c = GetParam();
  OpenLogger(kHighSpeed);
  const Bytes configuration = Pattern(c.size, 13);
  HoldConfiguration(configuration);
  // At 1000 bytes it is longer than every configuration in the table. Unless the command empties
  // the file first, its old tail would remain and the final comparison would fail.
  const std::string path = WriteFile("readback.bin", Pattern(1000, 99));  // an older, longer file
  const uint8_t first = Library().sequenceCounter;

  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_SUCCESS);

  std::vector<Bytes> expected = {Frame(first, kConfigInfo, {})};
  // Every answer is read as a whole packet (its 26 or chunk + 6 bytes are
  // taken from it), so nothing of a longer one stays on the pipe.
  std::vector<uint32_t> readLengths = {kWholePacketsUnit};
  for (uint32_t chunk : c.chunks) {
    Bytes payload;
    // A request carries only the chunk's length and no offset. The device therefore keeps the
    // position itself, and the order of the requests decides which bytes come back.
    AppendLe16(payload, chunk);
    expected.push_back(Frame(static_cast<uint8_t>(first + expected.size()), kReadChunk, payload));
    readLengths.push_back(kWholePacketsUnit);
  }
  EXPECT_EQ(bus.Writes(kOut), expected);
  // Only reads are collected, with the length asked for and not the length received, because the
  // answers are shorter than the packet unit.
  std::vector<uint32_t> requested;
  for (const auto& record : bus.Records()) {
    if (record.kind == sim::RecordKind::Read) requested.push_back(record.requested);
  }
  EXPECT_EQ(requested, readLengths);
  EXPECT_EQ(ReadFile(path), configuration);
}

// The sizes cover an exact chunk, one byte beyond it, several chunks with a rest, and less than
// one chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadBackOfSize,
                         ::testing::Values(ReadBackCase{.name = "OneChunk", .size = 200, .chunks = {200}},
                                           ReadBackCase{.name = "OneByteMore", .size = 201, .chunks = {200, 1}},
                                           ReadBackCase{.name = "ThreeChunks", .size = 450, .chunks = {200, 200, 50}},
                                           ReadBackCase{.name = "Small", .size = 7, .chunks = {7}}),
                         korvane::testing::RowName());

// No configuration is put into the device, so the information query reports size 0. The command
// stops there, before it opens the output file, and the old content survives.
TEST_F(ConfigurationReadBack, SizeZeroGives6AndLeavesTheFileAlone) {
  OpenLogger(kHighSpeed);
  const Bytes old = Pattern(50, 3);
  const std::string path = WriteFile("readback_zero.bin", old);

  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.Writes(kOut).size(), 1u) << "only the information query";
  EXPECT_EQ(ReadFile(path), old);
}

TEST_F(ConfigurationReadBack, FailedInformationQueryGives6AndLeavesTheFileAlone) {
  OpenLogger(kHighSpeed);
  HoldConfiguration(Pattern(300));
  const Bytes old = Pattern(50, 3);
  const std::string path = WriteFile("readback_noinfo.bin", old);
  // Read 0 is the answer to the information query. Without it the size is unknown, so the command
  // waits out its 5000 ms and gives up without touching the file.
  bus.InjectFault(kIn, 0, Fault{FaultKind::NeverCompletes});
  const uint64_t start = bus.NowMs();

  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.NowMs() - start, 5000u);
  EXPECT_EQ(ReadFile(path), old);
}

TEST_F(ConfigurationReadBack, FailedChunkGives6AndKeepsWhatArrived) {
  OpenLogger(kHighSpeed);
  const Bytes configuration = Pattern(450, 21);
  HoldConfiguration(configuration);
  const std::string path = TempPath("readback_partial.bin");
  bus.InjectFault(kIn, 2, Fault{FaultKind::StartFailsOther});  // info, chunk 1, chunk 2

  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_NO_ANSWER);
  // The request for chunk 2 was already written when its read failed to start. The third chunk is
  // not asked for.
  EXPECT_EQ(bus.Writes(kOut).size(), 3u);
  // Whole chunks are written as they arrive and are not taken back on failure. The caller has to
  // go by the result, because the partial file stays behind.
  EXPECT_EQ(ReadFile(path), Bytes(configuration.begin(), configuration.begin() + 200));
}

// A chunk answer that ends inside its chunk has lost configuration bytes:
// nothing of it goes into the file, and no further chunk is asked for.
class ReadBackCutAnswer : public ConfigurationReadBack, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReadBackCutAnswer, Gives6AndKeepsTheWholeChunksBefore) {
  OpenLogger(kHighSpeed);
  const Bytes configuration = Pattern(450, 21);
  HoldConfiguration(configuration);
  const std::string path = TempPath("readback_cut.bin");
  Fault cut{FaultKind::Short};
  // The longest cut, 204 bytes, holds 199 of the 200 data bytes and is still refused. At 1 and 5
  // bytes there is no data at all, and at 6 there is a single byte.
  cut.length = GetParam();
  bus.InjectFault(kIn, 2, cut);  // info, chunk 1, chunk 2

  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.Writes(kOut).size(), 3u);
  // The data bytes of the cut answer are missing from the file too, so its length stays a multiple
  // of the chunk size.
  EXPECT_EQ(ReadFile(path), Bytes(configuration.begin(), configuration.begin() + 200));
}

// 5 header bytes and 200 of data make a whole chunk answer; its sum byte is
// not needed for the data.
INSTANTIATE_TEST_SUITE_P(Lengths, ReadBackCutAnswer, ::testing::Values(1u, 5u, 6u, 100u, 204u),
                         [](const ::testing::TestParamInfo<uint32_t>& row) {
                           // The parameter is a bare number without a name field, so the test name
                           // is made from it, as in Answer204Bytes.
                           return "Answer" + std::to_string(row.param) + "Bytes";
                         });

TEST_F(ConfigurationReadBack, ChunkNotSentGives6) {
  OpenLogger(kHighSpeed);
  HoldConfiguration(Pattern(450, 21));
  const std::string path = TempPath("readback_unsent.bin");
  // Write 0 is the information query, so write 1 is the first chunk request. By then the size is
  // known and the output file has been created, which is why it exists but is empty.
  bus.InjectFault(kOut, 1, Fault{FaultKind::StartFailsOther});

  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_NO_ANSWER);
  EXPECT_TRUE(ReadFile(path).empty()) << "the file was recreated before the first chunk";
  EXPECT_TRUE(std::filesystem::exists(path));
}

// No logger is opened. The device is checked before anything else happens: no number is used up
// and the existing file keeps its content.
TEST_F(ConfigurationReadBack, NoDeviceGives7) {
  const Bytes old = Pattern(50, 3);
  const std::string path = WriteFile("readback_nodevice.bin", old);
  const uint8_t counter = Library().sequenceCounter;
  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_NO_DEVICE);
  EXPECT_EQ(Library().sequenceCounter, counter);
  EXPECT_EQ(ReadFile(path), old);
}

TEST_F(ConfigurationReadBack, FileThatCannotBeCreatedGives10BeforeAnyChunk) {
  OpenLogger(kHighSpeed);
  HoldConfiguration(Pattern(300));
  // The parent folder does not exist, so creating the file fails. That happens after the size
  // query and before the first chunk, which leaves exactly one frame on the bus.
  const std::string path = TempPath("no_such_folder") + "/config.bin";

  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_OUTPUT_FILE_FAILED);
  EXPECT_EQ(bus.Writes(kOut).size(), 1u);
}

class ReadBackToNonFile : public ConfigurationReadBack,
                          public ::testing::WithParamInterface<NonFileCase> {};

// A folder or a pipe at the path is refused after the size query and left
// as it was; no chunk is asked for.
TEST_P(ReadBackToNonFile, Gives10AndLeavesThePathAsItWas) {
  OpenLogger(kHighSpeed);
  HoldConfiguration(Pattern(300));
  const std::string path = TempPath("not_a_file");
  // Asserted because the rest means nothing unless the folder or pipe is really there.
  ASSERT_TRUE(MakeNonFile(path, GetParam().kind));
  EXPECT_EQ(MxConfigFileData(path.c_str()), KORVANE_OUTPUT_FILE_FAILED);
  EXPECT_TRUE(NonFileKept(path, GetParam().kind));
  EXPECT_EQ(bus.Writes(kOut).size(), 1u) << "the size query alone";
  // Clears the path for the next kind and the next run, since all rows share one name.
  std::filesystem::remove_all(path);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadBackToNonFile, ::testing::ValuesIn(NonFileCases()), RowName());

// A size and a speed for a full trip through both commands. Sending and reading cut the file
// differently: 1001 bytes at full speed go out in 24 blocks and come back in 6 chunks.
struct RoundTripCase {
  const char* name;
  uint8_t speed;
  uint32_t size;
};
KORVANE_PRINT_ROW_AS_NAME(RoundTripCase)

class RoundTrip : public ConfigurationReadBack, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, ConfigurationSentComesBackByteIdentical) {
  const RoundTripCase& c = GetParam();
  OpenLogger(c.speed);
  // The frames are checked elsewhere; here only the files at both ends are compared.
  bus.SetRecording(false);
  const Bytes file = Pattern(c.size, 17);
  const std::string sent = WriteFile("roundtrip_out.bin", file);
  const std::string back = TempPath("roundtrip_back.bin");
  uint16_t result = 0;

  // Asserted because a read-back after a failed transfer would compare against a configuration
  // that the device does not hold.
  ASSERT_EQ(MxReconfigureFile(sent.c_str(), &result), KORVANE_SUCCESS);
  ASSERT_EQ(MxConfigFileData(back.c_str()), KORVANE_SUCCESS);
  EXPECT_EQ(ReadFile(back), file);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(RoundTripCase{.name = "HighSpeed", .speed = kHighSpeed, .size = 12345},
                                           RoundTripCase{.name = "FullSpeed", .speed = kFullSpeed, .size = 1001},
                                           RoundTripCase{.name = "OneByte", .speed = kFullSpeed, .size = 1}),
                         korvane::testing::RowName());

}  // namespace
}  // namespace korvane::testing
