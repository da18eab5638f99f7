// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "support/library_access.h"
#include "korvane.h"
#include "reprogram/fixed_firmware_path.h"
#include "reprogram_fixture.h"
#include "usb/answer_read.h"
#include "support/case_names.h"

namespace korvane::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

// Reflashes a logger on a simulated bus from files and compares the frames sent, the library's
// sequence counters and the device's state with expected values built here. A transfer is one
// start frame, the padded image in blocks and one end frame with a 16-bit sum, with an
// acknowledgement read after each frame. The tests therefore share one numbering: at 490 bytes a
// block, frame 0 is the start, 1 to 1070 are blocks and 1071 is the end. Faults are set by that
// number, after the logger is opened and before the transfer runs. The later tests check that late
// or odd answers do not disturb the transfer or the commands after it.
constexpr uint8_t kReflashStart = 0x07;
constexpr uint8_t kReflashBlock = 0x08;
constexpr uint8_t kReflashEnd = 0x09;

// The payload is two little-endian 32-bit values, zero and the image size. 524288 is 0x00080000,
// so the eight bytes are 00 00 00 00 00 00 08 00. The size is that of the padded image, not of the
// file.
Bytes ReflashStartFrame(uint8_t sequence) {
  Bytes payload;
  AppendLe32(payload, 0);
  AppendLe32(payload, kImageSize);
  return Frame(sequence, kReflashStart, payload);
}

// The whole image the device must receive from a file: its bytes, then zeros.
Bytes PaddedImage(const Bytes& file) {
  Bytes image(kImageSize, 0);
  // The file must be no longer than kImageSize, since the copy does not check the room left in the
  // image.
  std::copy(file.begin(), file.end(), image.begin());
  return image;
}

// Every frame of a reflash with blocks of `blockSize` from `firstSequence`:
// start, each block as the image holds it, end.
void ExpectReflashFrames(const std::vector<Bytes>& writes, const Bytes& image, uint32_t blockSize,
                         uint8_t firstSequence) {
  // Taking 2 off before dividing keeps a full last block from being counted twice: an image of
  // exactly n blocks gives n - 1 here and n after the addition below. With 490, 524286 / 490 is
  // 1069, so there are 1070 blocks and the last holds 478 bytes.
  const uint32_t fullBlocks = (kImageSize - 2) / blockSize;  // the rest is never B + 1 here
  const uint32_t blocks = fullBlocks + 1;
  // This guards the indexing below. A fatal assertion leaves only this helper, so the calling test
  // still runs its remaining checks.
  ASSERT_EQ(writes.size(), blocks + 2);
  EXPECT_EQ(writes[0], ReflashStartFrame(firstSequence));
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t offset = i * blockSize;
    const uint32_t length = i + 1 < blocks ? blockSize : kImageSize - offset;
    // The sequence number is one byte and wraps after 255, hence the cast. Stopping at the first
    // wrong block keeps one shifted frame from reporting a thousand failures.
    ASSERT_EQ(writes[1 + i], BlockFrame(static_cast<uint8_t>(firstSequence + 1 + i), kReflashBlock, image, offset, length))
        << "block " << i;
  }
  EXPECT_EQ(writes.back(), EndFrame(static_cast<uint8_t>(firstSequence + blocks + 1), kReflashEnd, Sum16(image)));
}

class FirmwareReflash : public ReprogramFixture {
 protected:
  // The path override is set through a free function and does not belong to the fixture object, so
  // it is reset here to keep one test's file from reaching the next test.
  void TearDown() override {
    OverrideFixedFirmwarePath(nullptr);
    ReprogramFixture::TearDown();
  }
};

// One link speed with the block layout it must give. The last three fields follow from blockSize
// and kImageSize and must be worked out again if either changes.
struct LinkCase {
  const char* name;
  uint8_t speed;
  uint32_t blockSize;
  uint32_t blockFrames;
  uint32_t lastOffset;
  uint32_t lastLength;
};
KORVANE_PRINT_ROW_AS_NAME(LinkCase)

class ReflashOnLink : public FirmwareReflash, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ReflashOnLink, OneByteFileSendsTheWholeImageEndingWithThatBytesSum) {
  const LinkCase& c = GetParam();
  OpenLogger(c.speed);
  const std::string path = WriteFile("one_byte.bin", {0xA5});
  const uint8_t first = Library().sequenceCounter;

  EXPECT_EQ(MxReflashFile(path.c_str(), 0), KORVANE_SUCCESS);

  const auto writes = bus.Writes(kOut);
  ASSERT_EQ(writes.size(), c.blockFrames + 2);
  EXPECT_EQ(writes[0], ReflashStartFrame(first));
  const Bytes image = PaddedImage({0xA5});
  // The 12 bytes beyond the data are the 4-byte offset and 2-byte length that BlockFrame puts
  // first, and 6 bytes of framing around the payload.
  EXPECT_EQ(writes[1].size(), c.blockSize + 12);
  EXPECT_EQ(writes[1], BlockFrame(static_cast<uint8_t>(first + 1), kReflashBlock, image, 0, c.blockSize));
  const Bytes& last = writes[c.blockFrames];
  EXPECT_EQ(last, BlockFrame(static_cast<uint8_t>(first + c.blockFrames), kReflashBlock, image, c.lastOffset, c.lastLength));
  // The sum covers the padded image, and the zeros add nothing, so the single file byte 0xA5 is
  // the whole sum.
  EXPECT_EQ(writes.back(), EndFrame(static_cast<uint8_t>(first + c.blockFrames + 1), kReflashEnd, 0x00A5));
  // The counter moves by one per frame, start and end included, and wraps at 256: 1072 frames move
  // it by 48, and 12486 frames by 198.
  EXPECT_EQ(Library().sequenceCounter, static_cast<uint8_t>(first + c.blockFrames + 2));

  // The response pipe is cleared first (abort, then what a read left kept
  // there); each frame is followed by one acknowledgement read of a whole
  // packet (an 8-byte acknowledgement, or a longer answer taken whole).
  auto records = bus.Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].kind, sim::RecordKind::Abort);
  EXPECT_EQ(records[0].endpoint, kIn);
  EXPECT_EQ(records[1].kind, sim::RecordKind::Flush);
  EXPECT_EQ(records[1].endpoint, kIn);
  // With the two clearing records gone, writes sit at even positions and their acknowledgement
  // reads at odd ones, which the loop below relies on.
  records.erase(records.begin(), records.begin() + 2);
  ASSERT_EQ(records.size(), 2 * writes.size());
  for (size_t i = 0; i < records.size(); i += 2) {
    ASSERT_EQ(records[i].kind, sim::RecordKind::Write);
    ASSERT_EQ(records[i + 1].kind, sim::RecordKind::Read);
    ASSERT_EQ(records[i + 1].endpoint, kIn);
    ASSERT_EQ(records[i + 1].requested, kWholePacketsUnit);
  }
  Logger([&](sim::ReprogramState& r) {
    EXPECT_EQ(r.firmwareUpdates, 1u);
    EXPECT_EQ(r.firmware, image);
  });
}

// At 490 bytes, 1069 full blocks end at 523810 and leave 478. At 42 bytes, 12483 full blocks end
// at 524286 and leave 2, so this row also covers a very short last block.
INSTANTIATE_TEST_SUITE_P(Links, ReflashOnLink,
                         ::testing::Values(LinkCase{.name = "HighSpeed",
                                                    .speed = kHighSpeed,
                                                    .blockSize = 490,
                                                    .blockFrames = 1070,
                                                    .lastOffset = 523810,
                                                    .lastLength = 478},
                                           LinkCase{.name = "FullSpeed",
                                                    .speed = kFullSpeed,
                                                    .blockSize = 42,
                                                    .blockFrames = 12484,
                                                    .lastOffset = 524286,
                                                    .lastLength = 2}),
                         korvane::testing::RowName());

TEST_F(FirmwareReflash, EveryBlockCarriesTheFileBytesAtItsOffsetAndTheEndSumWraps) {
  OpenLogger(kHighSpeed);
  // 300,000 bytes: the sum runs far past 16 bits.
  const Bytes file = Pattern(300000);
  const std::string path = WriteFile("pattern.bin", file);
  const uint8_t first = Library().sequenceCounter;

  // The second argument has every bit set where the other tests pass 0, and the expected frames
  // are built the same way, so it must not alter what is sent.
  EXPECT_EQ(ReflashLogger(path.c_str(), 0xFFFFFFFF), KORVANE_SUCCESS);

  ExpectReflashFrames(bus.Writes(kOut), PaddedImage(file), 490, first);
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.firmwareUpdates, 1u); });
}

TEST_F(FirmwareReflash, FileOfExactlyTheImageSizeIsSentWhole) {
  OpenLogger(kHighSpeed);
  // Nothing here reads the bus records. The check is on the image the device ends up holding.
  bus.SetRecording(false);
  const Bytes file = Pattern(kImageSize, 9);
  const std::string path = WriteFile("full.bin", file);

  EXPECT_EQ(MxReflashFile(path.c_str(), 0), KORVANE_SUCCESS);
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.firmware, file); });
}

// On this link MxReflashFile sends blocks of 42, as the FullSpeed row above shows. MxReflash keeps
// to 490 whatever the speed and numbers its frames from its own counter, so a change to one path
// must not be carried over to the other unthinkingly.
TEST_F(FirmwareReflash, FixedPathUsesTheDirectCounterAndBlocksOf490OnAFullSpeedLink) {
  OpenLogger(kFullSpeed);
  const Bytes file = Pattern(1000, 3);
  const std::string path = WriteFile("fixed.bin", file);
  OverrideFixedFirmwarePath(path.c_str());
  const uint8_t shared = Library().sequenceCounter;
  const uint8_t direct = Library().directSequenceCounter;

  // MxReflash reports 1 for success and 0 for failure, while MxReflashFile gives KORVANE_SUCCESS
  // or, on failure, 1. A result of 1 thus has opposite meanings in the two calls.
  EXPECT_EQ(MxReflash(0), 1);

  ExpectReflashFrames(bus.Writes(kOut), PaddedImage(file), 490, direct);
  EXPECT_EQ(Library().sequenceCounter, shared) << "the shared counter is left alone";
  // 1072 is the start, 1070 blocks and the end. In one byte that is a step of 48.
  EXPECT_EQ(Library().directSequenceCounter, static_cast<uint8_t>(direct + 1072));
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.firmwareUpdates, 1u); });
}

TEST_F(FirmwareReflash, FixedPathFailureGivesZero) {
  OpenLogger(kHighSpeed);
  const std::string path = WriteFile("fixed_fail.bin", {1, 2, 3});
  OverrideFixedFirmwarePath(path.c_str());
  // Reads count from 0, and read 0 answers the start frame. Read 5 belongs to the fifth block, so
  // six frames have gone out when the transfer stops.
  bus.InjectFault(kIn, 5, Fault{FaultKind::StartFailsOther});

  EXPECT_EQ(MxReflash(0), 0);
  EXPECT_EQ(bus.Writes(kOut).size(), 6u);
}

// No logger is opened here, yet the file is a valid one, so the failure comes from the absent
// device and not from the file checks.
TEST_F(FirmwareReflash, WithNoDeviceTheFirstWriteFails) {
  const std::string path = WriteFile("nodevice.bin", {1});
  OverrideFixedFirmwarePath(path.c_str());
  EXPECT_EQ(MxReflashFile(path.c_str(), 0), 1);
  EXPECT_EQ(MxReflash(0), 0);
  EXPECT_TRUE(bus.Records().empty());
}

// ---- files refused before anything is sent ----

enum class BadFile { Missing, Empty, TooLong, Directory };

struct RefusedCase {
  const char* name;
  BadFile file;
};
KORVANE_PRINT_ROW_AS_NAME(RefusedCase)

class RefusedFirmwareFile : public FirmwareReflash, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  std::string MakeFile() {
    switch (GetParam().file) {
      case BadFile::Missing:
        // A file left by an earlier run would make this case pass a readable path, so it is
        // removed first. The result is ignored because the file is usually absent already.
        std::remove(TempPath("missing.bin").c_str());
        return TempPath("missing.bin");
      case BadFile::Empty:
        return WriteFile("empty.bin", {});
      case BadFile::TooLong:
        // One byte over the limit. FileOfExactlyTheImageSizeIsSentWhole covers the other side of
        // the boundary.
        return WriteFile("too_long.bin", Pattern(kImageSize + 1));
      case BadFile::Directory: {
        const std::string path = TempPath("a_folder");
        std::filesystem::create_directories(path);
        return path;
      }
    }
    return {};
  }
};

TEST_P(RefusedFirmwareFile, SendsNothingAndFails) {
  OpenLogger(kHighSpeed);
  const std::string path = MakeFile();
  const uint8_t shared = Library().sequenceCounter;
  const uint8_t direct = Library().directSequenceCounter;

  EXPECT_EQ(MxReflashFile(path.c_str(), 0), 1);
  OverrideFixedFirmwarePath(path.c_str());
  EXPECT_EQ(MxReflash(0), 0);

  // The records would also show the abort and flush that open a transfer, so the file must be
  // refused before the response pipe is touched. The unchanged counters show that no sequence
  // number was used up either.
  EXPECT_TRUE(bus.Records().empty());
  EXPECT_EQ(Library().sequenceCounter, shared);
  EXPECT_EQ(Library().directSequenceCounter, direct);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFirmwareFile,
                         ::testing::Values(RefusedCase{.name = "Missing", .file = BadFile::Missing},
                                           RefusedCase{.name = "Empty", .file = BadFile::Empty},
                                           RefusedCase{.name = "TooLong", .file = BadFile::TooLong},
                                           RefusedCase{.name = "Directory", .file = BadFile::Directory}),
                         korvane::testing::RowName());

// ---- a failure at frame k stops the transfer there ----

enum class FailureAt { WriteStartFails, WriteNeverCompletes, Unplugged, AckStartFails, DeviceSilent };

// One way of failing, the frame it strikes and the virtual time the call may take. A transfer that
// fails at once takes 0 ms, and one that waits for a write or an acknowledgement in vain takes
// 5000 ms.
struct FailureCase {
  const char* name;
  FailureAt failure;
  uint32_t frame;      // 0 start, 1 first block, 1071 end
  uint64_t elapsedMs;  // on the virtual clock
};
KORVANE_PRINT_ROW_AS_NAME(FailureCase)

class ReflashFailure : public FirmwareReflash, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReflashFailure, LeavesEveryLaterFrameUnsent) {
  const FailureCase& c = GetParam();
  OpenLogger(kHighSpeed);
  const std::string path = WriteFile("failure.bin", Pattern(5000));
  switch (c.failure) {
    case FailureAt::WriteStartFails:
      bus.InjectFault(kOut, c.frame, Fault{FaultKind::StartFailsOther});
      break;
    case FailureAt::WriteNeverCompletes:
      bus.InjectFault(kOut, c.frame, Fault{FaultKind::NeverCompletes});
      break;
    case FailureAt::Unplugged:
      bus.InjectFault(kOut, c.frame, Fault{FaultKind::Unplug});
      break;
    case FailureAt::AckStartFails:
      bus.InjectFault(kIn, c.frame, Fault{FaultKind::StartFailsOther});
      break;
    case FailureAt::DeviceSilent:
      // This failure is set in the device model and not on the bus: the frame arrives, but the
      // device gives no answer, so the read has to run out its time.
      Logger([&](sim::ReprogramState& r) {
        r.refuseFrame = c.frame;
        r.refusal = sim::ReprogramState::Refusal::Silent;
      });
      break;
  }
  const uint64_t start = bus.NowMs();

  EXPECT_EQ(MxReflashFile(path.c_str(), 0), 1);

  EXPECT_EQ(bus.NowMs() - start, c.elapsedMs);
  const bool writeFailed = c.failure == FailureAt::WriteStartFails || c.failure == FailureAt::WriteNeverCompletes ||
                           c.failure == FailureAt::Unplugged;
  // Writes leaves out a frame whose write failed, but keeps one whose acknowledgement failed. For
  // frame 4 that makes 4 writes in the first case and 5 in the second.
  EXPECT_EQ(bus.Writes(kOut).size(), writeFailed ? c.frame : c.frame + 1);
  size_t attempts = 0;
  // The raw records hold failed writes too, so the count is frame + 1 for both kinds of failure. A
  // retry or a further frame would raise it.
  for (const auto& record : bus.Records()) attempts += record.kind == sim::RecordKind::Write;
  EXPECT_EQ(attempts, c.frame + 1) << "nothing is written after the failing frame";
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.firmwareUpdates, 0u); });
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReflashFailure,
    ::testing::Values(
        FailureCase{.name = "StartWriteFails", .failure = FailureAt::WriteStartFails, .frame = 0, .elapsedMs = 0},
        FailureCase{.name = "BlockWriteFails", .failure = FailureAt::WriteStartFails, .frame = 4, .elapsedMs = 0},
        FailureCase{.name = "EndWriteFails", .failure = FailureAt::WriteStartFails, .frame = 1071, .elapsedMs = 0},
        FailureCase{
            .name = "BlockWriteTimesOut", .failure = FailureAt::WriteNeverCompletes, .frame = 4, .elapsedMs = 5000},
        FailureCase{.name = "UnpluggedDuringBlock", .failure = FailureAt::Unplugged, .frame = 4, .elapsedMs = 0},
        FailureCase{.name = "BlockAckFails", .failure = FailureAt::AckStartFails, .frame = 4, .elapsedMs = 0},
        FailureCase{.name = "StartAckTimesOut", .failure = FailureAt::DeviceSilent, .frame = 0, .elapsedMs = 5000},
        FailureCase{.name = "BlockAckTimesOut", .failure = FailureAt::DeviceSilent, .frame = 4, .elapsedMs = 5000},
        FailureCase{.name = "EndAckTimesOut", .failure = FailureAt::DeviceSilent, .frame = 1071, .elapsedMs = 5000}),
    korvane::testing::RowName());

// A read that succeeded counts as an acknowledgement, however many bytes it
// brought: an empty one stops nothing.
class ReflashEmptyAck : public FirmwareReflash, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReflashEmptyAck, GoesOnToTheEnd) {
  OpenLogger(kHighSpeed);
  const std::string path = WriteFile("empty_ack.bin", {7});
  // The parameter is the number of the read, which matches the number of the frame it
  // acknowledges.
  bus.InjectFault(kIn, GetParam(), Fault{FaultKind::Short, 0, 0});
  EXPECT_EQ(MxReflashFile(path.c_str(), 0), KORVANE_SUCCESS);
  EXPECT_EQ(bus.Writes(kOut).size(), 1072u);
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.firmwareUpdates, 1u); });
}

INSTANTIATE_TEST_SUITE_P(Frames, ReflashEmptyAck, ::testing::Values(0u, 4u, 1071u),
                         [](const ::testing::TestParamInfo<uint32_t>& row) {
                           // Test names must be unique within a suite. Any value other than 0 and
                           // 1071 is named Block, so a second middle frame in the list would need
                           // a name of its own.
                           return row.param == 0 ? std::string("Start")
                                                 : row.param == 1071 ? std::string("End") : std::string("Block");
                         });

// An acknowledgement that comes after the transfer gave up on it is not
// taken as the next command's answer.
TEST_F(FirmwareReflash, LateAckDoesNotAnswerTheNextCommand) {
  OpenLogger(kHighSpeed);
  const std::string path = WriteFile("late_ack_next.bin", {7});
  // The delay is longer than the 5000 ms acknowledgement wait, so the transfer has given up on the
  // fourth block by the time this answer arrives.
  bus.InjectFault(kIn, 4, Fault{FaultKind::Delay, 6000});
  EXPECT_EQ(MxReflashFile(path.c_str(), 0), 1);
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), KORVANE_SUCCESS);
  EXPECT_EQ(major, 0x0312) << "the version, not the acknowledgement's bytes";
  EXPECT_EQ(minor, 4);
}

TEST_F(FirmwareReflash, AckThatLandsAtTheAbortStillCounts) {
  OpenLogger(kHighSpeed);
  bus.SetRecording(false);
  const std::string path = WriteFile("late_ack.bin", {7});
  bus.InjectFault(kIn, 3, Fault{FaultKind::LandsAtAbort});
  const uint64_t start = bus.NowMs();

  EXPECT_EQ(MxReflashFile(path.c_str(), 0), KORVANE_SUCCESS);
  // The read runs its full 5000 ms and its data lands as it is being aborted. Exactly one wait
  // shows that the block was accepted then, with no second read or resend.
  EXPECT_EQ(bus.NowMs() - start, 5000u);
  Logger([&](sim::ReprogramState& r) { EXPECT_EQ(r.firmwareUpdates, 1u); });
}

TEST_F(FirmwareReflash, AnswersAreNotExamined) {
  // A device that refuses a block still answers it: the transfer goes on to
  // its end and reports success; the device has not taken the image.
  OpenLogger(kHighSpeed);
  const std::string path = WriteFile("refused.bin", {7});
  Logger([&](sim::ReprogramState& r) { r.refuseFrame = 10; });

  EXPECT_EQ(MxReflashFile(path.c_str(), 0), KORVANE_SUCCESS);
  EXPECT_EQ(bus.Writes(kOut).size(), 1072u);
  Logger([&](sim::ReprogramState& r) {
    EXPECT_EQ(r.firmwareUpdates, 0u);
    // Once block 10 is refused the device refuses what follows as well: 1 + 1060 + 1 makes 1062
    // refusals, though the host saw an answer to each frame.
    EXPECT_EQ(r.refusals, 1u + 1060u + 1u) << "block 10, blocks 11 to 1070, the end";
  });
}

}  // namespace
}  // namespace korvane::testing

namespace korvane::testing {
namespace {

// An answer that came after its command gave up is still queued when the
// reflash starts: the acknowledgement reads do not take it in slices, and
// the commands after the reflash read their own answers.
TEST_F(FirmwareReflash, ALateAnswerBeforeAReflashShiftsNothing) {
  OpenLogger(kHighSpeed);
  // The serial number command gives up before these 4500 ms have passed. Moving the clock on by
  // 1000 ms below then brings its answer in before the reflash starts.
  bus.InjectFault(kIn, 0, sim::Fault{.kind = sim::FaultKind::Delay, .delayMs = 4500});
  uint8_t serial[128] = {};
  ASSERT_EQ(MxGetSerialNumber(serial), KORVANE_NO_ANSWER);
  bus.AdvanceMs(1000);  // the late answer is on the pipe now
  const std::string path = WriteFile("late.bin", Pattern(5000));
  ASSERT_EQ(MxReflashFile(path.c_str(), 0), KORVANE_SUCCESS);
  Logger([&](sim::ReprogramState& r) {
    EXPECT_EQ(r.firmwareUpdates, 1u);
    EXPECT_EQ(r.firmware, PaddedImage(Pattern(5000)));
  });
  // Two commands with different answers take turns, so an answer left over from before would show
  // up as a wrong time or version. Several rounds also catch a shift that appears late. The clock
  // may tick between the command and the comparison, hence the tolerance of one second.
  for (int i = 0; i < 5; ++i) {
    uint32_t time = 0;
    ASSERT_EQ(MxGetDateTime(&time), KORVANE_SUCCESS);
    EXPECT_NEAR(static_cast<double>(time), static_cast<double>(bus.Now().seconds), 1.0) << "the clock, not another answer";
    uint16_t major = 0;
    uint8_t minor = 0, build = 0, variant = 0;
    ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), KORVANE_SUCCESS);
    EXPECT_EQ(major, 0x0312) << "the version, not another answer";
  }
}

}  // namespace
}  // namespace korvane::testing
