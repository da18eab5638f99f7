// SPDX-License-Identifier: MIT
// The bulk IN pipe model on its own: pieces cut into packets at both
// speeds, reads ended by a full buffer, a short or a zero-length packet,
// merged answers, a packet longer than a read under WinUSB's and usbfs's
// rules, aborts that keep what arrived, a stall with reads queued, a reset
// and a device that leaves the bus.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/case_names.h"
#include "usb_bulk_pipe.h"

namespace korvane::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Pipe = UsbBulkInPipe;
using End = UsbBulkInPipe::End;

// Bytes 0, 1, 2, ... from `first` on: every byte says where it was in the stream.
Bytes Stream(std::size_t count, std::size_t first = 0) {
  Bytes bytes(count);
  // The factor 7 alone would repeat every 256 bytes, and data shifted by a whole 512-byte packet
  // would then look right. The division breaks that: position 0 gives 0, position 256 gives 1 and
  // position 512 gives 2. Stream(100, 128) continues exactly where Stream(128) stops.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((first + i) * 7 + (first + i) / 251);
  return bytes;
}

// What one read is expected to hold and why it ended; End::Running means that it has not ended and
// still waits for packets.
struct Outcome {
  uint32_t bytes;
  End end;
};

// ---- packetisation: one piece, reads of one size, at both speeds ----

struct PacketCase {
  const char* name;
  uint32_t packetSize;
  uint32_t piece;
  // Has an effect only if the piece is a whole number of packets: 128 bytes at 64 get the extra
  // empty packet, 100 bytes do not, since their last packet of 36 already ends the transfer.
  bool zeroLengthPacket;
  uint32_t readSize;
  std::vector<Outcome> reads;  // what the reads started in turn receive
};
KORVANE_PRINT_ROW_AS_NAME(PacketCase)

const PacketCase kPacketCases[] = {
    {.name = "HighSpeedWholePacketsFillTheRead", .packetSize = 512, .piece = 1024, .zeroLengthPacket = false,
     .readSize = 1024, .reads = {{1024, End::Full}}},
    {.name = "HighSpeedShortPacketEndsTheRead", .packetSize = 512, .piece = 700, .zeroLengthPacket = false,
     .readSize = 8192, .reads = {{700, End::ShortPacket}}},
    {.name = "HighSpeedPieceLongerThanTwoReads", .packetSize = 512, .piece = 2100, .zeroLengthPacket = false,
     .readSize = 1024, .reads = {{1024, End::Full}, {1024, End::Full}, {52, End::ShortPacket}}},
    {.name = "FullSpeedShortPacketEndsTheRead", .packetSize = 64, .piece = 134, .zeroLengthPacket = false,
     .readSize = 8192, .reads = {{134, End::ShortPacket}}},
    {.name = "FullSpeedPieceLongerThanARead", .packetSize = 64, .piece = 300, .zeroLengthPacket = false,
     .readSize = 128, .reads = {{128, End::Full}, {128, End::Full}, {44, End::ShortPacket}}},
    {.name = "ZeroLengthPacketEndsAWholePacketPiece", .packetSize = 512, .piece = 1024, .zeroLengthPacket = true,
     .readSize = 8192, .reads = {{1024, End::ShortPacket}}},
    {.name = "ZeroLengthPacketAfterAFullReadIsAnEmptyRead", .packetSize = 64, .piece = 128,
     .zeroLengthPacket = true, .readSize = 128, .reads = {{128, End::Full}, {0, End::ShortPacket}}},
    {.name = "ZeroLengthPacketIsNotAddedAfterAShortPacket", .packetSize = 64, .piece = 100,
     .zeroLengthPacket = true, .readSize = 128, .reads = {{100, End::ShortPacket}, {0, End::Running}}},
    {.name = "WholePacketPieceWithoutZeroLengthPacketKeepsTheReadOpen", .packetSize = 512, .piece = 512,
     .zeroLengthPacket = false, .readSize = 8192, .reads = {{512, End::Running}}},
};

class PipePackets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PipePackets, ReadsTakeThePacketsInOrder) {
  const PacketCase& row = GetParam();
  // Every read size in the table is a multiple of its packet size, so no packet outgrows the room
  // left in a read and the overflow policy plays no part in these rows.
  Pipe pipe(row.packetSize, Pipe::Policy::Usbfs);
  const Bytes piece = Stream(row.piece);
  pipe.Send(piece, row.zeroLengthPacket);
  // Offset in the piece of the next byte not yet received. For 2100 bytes in reads of 1024 it goes
  // 0, 1024, 2048, and the last read holds the remaining 52.
  std::size_t at = 0;
  for (std::size_t i = 0; i < row.reads.size(); ++i) {
    // The whole piece is already waiting, so StartRead fills the read at once and its state can be
    // checked straight away. A read expected to stay Running has to be the last in its row,
    // because it would take whatever comes next.
    const Pipe::ReadId id = pipe.StartRead(row.readSize);
    const Pipe::Read& read = *pipe.Find(id);
    EXPECT_EQ(read.end, row.reads[i].end) << "read " << i;
    // Stops the test on a wrong length, because the next line uses that length to cut its range
    // out of the piece and could otherwise run past the end.
    ASSERT_EQ(read.bytes.size(), row.reads[i].bytes) << "read " << i;
    EXPECT_EQ(read.bytes, Bytes(piece.begin() + at, piece.begin() + at + read.bytes.size())) << "read " << i;
    at += read.bytes.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, PipePackets, ::testing::ValuesIn(kPacketCases), korvane::testing::RowName());

TEST(Pipe, PacketSizeFollowsTheLinkSpeed) {
  // These are the two packet sizes that the HighSpeed and FullSpeed rows above are built on.
  EXPECT_EQ(BulkPacketSizeForSpeed(3), 512u);
  EXPECT_EQ(BulkPacketSizeForSpeed(1), 64u);
}

// ---- merging: answers with no short packet between them ----

TEST(Pipe, WholePacketAnswersMergeIntoOneRead) {
  Pipe pipe(64, Pipe::Policy::WinUsb);
  const Pipe::ReadId id = pipe.StartRead(8192);
  // 128 bytes are two full packets of 64 and leave the read open. The 100 bytes that follow are 64
  // and 36, and the short 36 ends it with 228 bytes in all.
  const Bytes first = Stream(128);
  const Bytes second = Stream(100, 128);
  pipe.Send(first);
  EXPECT_EQ(pipe.Find(id)->end, End::Running) << "128 bytes are two whole packets: the read goes on";
  // Starved means that a read is running and the wire has nothing to give it.
  EXPECT_TRUE(pipe.Starved());
  pipe.Send(second);
  const Pipe::Read read = pipe.Take(id);
  EXPECT_EQ(read.end, End::ShortPacket);
  EXPECT_EQ(read.bytes, Stream(228));
}

TEST(Pipe, AShortPacketKeepsTwoAnswersApart) {
  Pipe pipe(512, Pipe::Policy::Usbfs);
  // Both answers are on the wire before any read starts. The 6-byte packet is short, so it ends
  // the first read although 8192 bytes would have had room for the second answer too.
  pipe.Send(Stream(6));
  pipe.Send(Stream(134, 6));
  const Pipe::ReadId first = pipe.StartRead(8192);
  const Pipe::ReadId second = pipe.StartRead(8192);
  EXPECT_EQ(pipe.Find(first)->bytes, Stream(6));
  EXPECT_EQ(pipe.Find(second)->bytes, Stream(134, 6));
}

TEST(Pipe, QueuedReadsTakeTheWireInTheOrderTheyStarted) {
  Pipe pipe(512, Pipe::Policy::Usbfs);
  std::vector<Pipe::ReadId> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(pipe.StartRead(1024));
  // The reads are queued first this time. 3000 bytes fill two reads with 1024 each; the third gets
  // 952, which is 512 and a short 440, and so ends. Nothing is left for the fourth, which keeps
  // running.
  pipe.Send(Stream(3000));
  EXPECT_EQ(pipe.Find(reads[0])->bytes, Stream(1024, 0));
  EXPECT_EQ(pipe.Find(reads[1])->bytes, Stream(1024, 1024));
  EXPECT_EQ(pipe.Find(reads[2])->bytes, Stream(952, 2048));
  EXPECT_EQ(pipe.Find(reads[2])->end, End::ShortPacket);
  EXPECT_EQ(pipe.Find(reads[3])->end, End::Running);
}

// ---- a packet longer than the room a read has left ----

struct OverflowCase {
  const char* name;
  Pipe::Policy policy;
  uint32_t packetSize;
  uint32_t piece;
  uint32_t firstRead;
  Outcome first;
  Outcome second;  // a read of 8192 started next
  // Bytes the pipe still holds after the first read, from the packet that did not fit into it.
  // This is 0 under Usbfs, where that remainder is lost.
  std::size_t keptBetween;
};
KORVANE_PRINT_ROW_AS_NAME(OverflowCase)

const OverflowCase kOverflowCases[] = {
    // WinUSB asks the stack for whole packets: the rest of the packet is
    // kept and starts the next read; a short packet still ends that read.
    {.name = "WinUsbKeepsTheRestOfAShortPacket", .policy = Pipe::Policy::WinUsb, .packetSize = 512, .piece = 434,
     .firstRead = 134, .first = {134, End::Full}, .second = {300, End::ShortPacket}, .keptBetween = 300},
    // The kept rest of a whole packet is followed by the wire's next packets.
    {.name = "WinUsbKeepsTheRestOfAWholePacketAndGoesOn", .policy = Pipe::Policy::WinUsb, .packetSize = 64, .piece = 434, .firstRead = 134,
     .first = {134, End::Full}, .second = {300, End::ShortPacket}, .keptBetween = 58},
    {.name = "UsbfsOverflowKeepsWhatFitsAndLosesTheRestOfThePacket", .policy = Pipe::Policy::Usbfs,
     .packetSize = 512, .piece = 434, .firstRead = 134, .first = {134, End::Overflow}, .second = {0, End::Running},
     .keptBetween = 0},
    {.name = "UsbfsOverflowAtFullSpeedLosesOnlyThatPacket", .policy = Pipe::Policy::Usbfs, .packetSize = 64,
     .piece = 434, .firstRead = 134, .first = {134, End::Overflow}, .second = {242, End::ShortPacket},
     .keptBetween = 0},
};

class PipeOverflow : public ::testing::TestWithParam<OverflowCase> {};

// With 64-byte packets, a read of 134 takes two packets and 6 bytes of the third, leaving 58.
// WinUsb keeps those 58 and puts them in front of the 242 still on the wire, so the next read gets
// 300. Usbfs ends the read with Overflow and drops the 58, so the next read gets only 242.
TEST_P(PipeOverflow, TheRestOfThePacketGoesWhereTheHostStackPutsIt) {
  const OverflowCase& row = GetParam();
  Pipe pipe(row.packetSize, row.policy);
  const Bytes piece = Stream(row.piece);
  pipe.Send(piece);
  const Pipe::Read first = pipe.Take(pipe.StartRead(row.firstRead));
  EXPECT_EQ(first.end, row.first.end);
  EXPECT_EQ(first.bytes, Bytes(piece.begin(), piece.begin() + row.first.bytes));
  EXPECT_EQ(pipe.KeptBytes(), row.keptBetween);
  const Pipe::Read second = pipe.Take(pipe.StartRead(8192));
  EXPECT_EQ(second.end, row.second.end);
  ASSERT_EQ(second.bytes.size(), row.second.bytes);
  // The second read is compared with the tail of the piece, which fits both policies: 300 bytes
  // start at 134, right after the first read, while 242 start at 192, after the lost bytes. An
  // expected count of 0 compares two empty ranges.
  EXPECT_EQ(second.bytes, Bytes(piece.end() - row.second.bytes, piece.end()));
}

INSTANTIATE_TEST_SUITE_P(Policies, PipeOverflow, ::testing::ValuesIn(kOverflowCases), korvane::testing::RowName());

TEST(Pipe, AFlushDiscardsTheKeptBytesButNotTheWire) {
  Pipe pipe(64, Pipe::Policy::WinUsb);
  pipe.Send(Stream(434));
  pipe.Take(pipe.StartRead(134));
  // The read of 134 ended 6 bytes into the third packet, so 58 of its 64 bytes are kept in the
  // pipe.
  ASSERT_EQ(pipe.KeptBytes(), 58u);
  pipe.FlushKept();
  EXPECT_EQ(pipe.KeptBytes(), 0u);
  EXPECT_EQ(pipe.UnsentBytes(), 242u) << "what the device has not sent is the device's";
  const Pipe::Read next = pipe.Take(pipe.StartRead(8192));
  // The next read starts at 192, the beginning of the fourth packet: the flush cost bytes 134 to
  // 191 and nothing after them.
  EXPECT_EQ(next.bytes, Stream(242, 192));
}

TEST(Pipe, AnAbortKeepsTheKeptBytesForTheNextRead) {
  Pipe pipe(512, Pipe::Policy::WinUsb);
  pipe.Send(Stream(434));
  pipe.Take(pipe.StartRead(134));
  // The 434 bytes were one short packet, so the 300 kept from it complete this read at once; no
  // further packet is needed.
  const Pipe::ReadId waiting = pipe.StartRead(8192);
  ASSERT_EQ(pipe.Find(waiting)->end, End::ShortPacket) << "kept bytes end with the short packet they came in";
  pipe.Send(Stream(10, 1000));
  pipe.Take(pipe.StartRead(2));
  // No read is running at this point, so the abort can only touch the 8 bytes kept from the
  // 10-byte packet. They have to survive it and start the next read at position 1002.
  pipe.AbortAll();
  EXPECT_EQ(pipe.KeptBytes(), 8u);
  EXPECT_EQ(pipe.Take(pipe.StartRead(100)).bytes, Stream(8, 1002));
}

// ---- aborts and cancels keep what arrived ----

TEST(Pipe, AnAbortedReadKeepsTheBytesAlreadyReceived) {
  Pipe pipe(512, Pipe::Policy::Usbfs);
  const Pipe::ReadId first = pipe.StartRead(8192);
  const Pipe::ReadId second = pipe.StartRead(8192);
  // 2048 bytes are four full packets, so the first read holds them all and is still running when
  // the abort comes; the second has received nothing.
  pipe.Send(Stream(2048));
  pipe.AbortAll();
  const Pipe::Read aborted = pipe.Take(first);
  EXPECT_EQ(aborted.end, End::Cancelled);
  EXPECT_EQ(aborted.bytes, Stream(2048));
  EXPECT_EQ(pipe.Take(second).end, End::Cancelled);
  // Take removes the read from the pipe. For an id it no longer knows it returns a read marked
  // Running, so that result alone does not prove that a read is still queued.
  EXPECT_EQ(pipe.Take(second).end, End::Running) << "a taken read is gone";
  EXPECT_EQ(pipe.QueuedReads(), 0u);
}

TEST(Pipe, ACancelledReadHandsTheWireToTheReadBehindIt) {
  Pipe pipe(64, Pipe::Policy::Usbfs);
  const Pipe::ReadId first = pipe.StartRead(256);
  const Pipe::ReadId second = pipe.StartRead(256);
  pipe.Send(Stream(128));
  // The cancelled read keeps its 128 bytes and can be looked up until it is taken, but gets no
  // more: the next 10 bytes go to the second read. A second cancel is refused because the read has
  // already ended.
  ASSERT_TRUE(pipe.Cancel(first));
  EXPECT_FALSE(pipe.Cancel(first));
  EXPECT_EQ(pipe.Find(first)->bytes, Stream(128));
  pipe.Send(Stream(10, 128));
  EXPECT_EQ(pipe.Find(second)->bytes, Stream(10, 128));
  EXPECT_EQ(pipe.Find(second)->end, End::ShortPacket);
}

TEST(Pipe, AReadStartedOnWaitingPacketsEndsAtOnce) {
  Pipe pipe(512, Pipe::Policy::WinUsb);
  pipe.Send(Stream(6));
  // Packets are waiting but no read is, and that is not starvation.
  EXPECT_FALSE(pipe.Starved());
  const Pipe::ReadId read = pipe.StartRead(64);
  EXPECT_EQ(pipe.Find(read)->end, End::ShortPacket);
  EXPECT_EQ(pipe.Take(pipe.StartRead(0)).end, End::Full) << "a read of nothing is full at once";
}

TEST(Pipe, DroppingUnsentBytesLeavesTheReadsQueued) {
  Pipe pipe(512, Pipe::Policy::WinUsb);
  pipe.Send(Stream(4096));
  pipe.DropUnsent();
  // This read starts after the drop and finds none of the 4096 bytes, so it stays open and the
  // pipe is starved.
  const Pipe::ReadId read = pipe.StartRead(512);
  EXPECT_EQ(pipe.Find(read)->end, End::Running);
  EXPECT_TRUE(pipe.Starved());
}

// ---- a halted endpoint, a reset, a device that leaves ----

TEST(Pipe, AStallFailsEveryQueuedReadUntilAReset) {
  Pipe pipe(512, Pipe::Policy::WinUsb);
  std::vector<Pipe::ReadId> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(pipe.StartRead(8192));
  // Two full packets leave the first read open, so it is still queued at the halt and fails with
  // its 1024 bytes in place. The other three fail empty.
  pipe.Send(Stream(1024));
  pipe.Halt();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pipe.Find(reads[i])->end, End::Stalled) << "read " << i;
  EXPECT_EQ(pipe.Find(reads[0])->bytes, Stream(1024)) << "what arrived before the halt stays counted";
  // While the pipe is halted a new read fails as soon as it starts, so it cannot take the bytes
  // sent next.
  EXPECT_EQ(pipe.Find(pipe.StartRead(64))->end, End::Stalled);
  // Bytes sent during the halt wait on the wire. The reset does not discard them, and the first
  // read after it receives them.
  pipe.Send(Stream(10, 5000));
  EXPECT_TRUE(pipe.Halted());

  pipe.Reset();
  EXPECT_FALSE(pipe.Halted());
  const Pipe::Read after = pipe.Take(pipe.StartRead(64));
  EXPECT_EQ(after.end, End::ShortPacket);
  EXPECT_EQ(after.bytes, Stream(10, 5000));
}

TEST(Pipe, AResetCancelsWhatIsQueued) {
  Pipe pipe(64, Pipe::Policy::Usbfs);
  const Pipe::ReadId first = pipe.StartRead(512);
  const Pipe::ReadId second = pipe.StartRead(512);
  // One full packet of 64 keeps the first read open, so the reset finds both reads running. It
  // cancels them, and the first keeps what it had received.
  pipe.Send(Stream(64));
  pipe.Reset();
  EXPECT_EQ(pipe.Find(first)->end, End::Cancelled);
  EXPECT_EQ(pipe.Find(first)->bytes, Stream(64));
  EXPECT_EQ(pipe.Find(second)->end, End::Cancelled);
}

TEST(Pipe, ADeviceThatLeavesEndsEveryQueuedRead) {
  Pipe pipe(512, Pipe::Policy::WinUsb);
  pipe.Send(Stream(434));
  pipe.Take(pipe.StartRead(134));
  const Pipe::ReadId first = pipe.StartRead(8192);  // takes the 300 kept bytes
  const Pipe::ReadId second = pipe.StartRead(8192);
  // The first read has already ended with the kept bytes, so this full packet goes to the second
  // and leaves it running. The removal therefore meets one finished read, which keeps its
  // ShortPacket, one partly filled read and one empty read.
  pipe.Send(Stream(512));
  const Pipe::ReadId third = pipe.StartRead(8192);
  pipe.Remove();
  EXPECT_EQ(pipe.Find(first)->end, End::ShortPacket);
  EXPECT_EQ(pipe.Find(second)->end, End::Removed);
  EXPECT_EQ(pipe.Find(second)->bytes.size(), 512u);
  EXPECT_EQ(pipe.Find(third)->end, End::Removed);
  EXPECT_EQ(pipe.Find(pipe.StartRead(64))->end, End::Removed);
  // A removed pipe discards what is sent to it and ends new reads at once, so nothing stays unsent
  // and no read is left to starve.
  pipe.Send(Stream(10));
  EXPECT_EQ(pipe.UnsentBytes(), 0u);
  EXPECT_FALSE(pipe.Starved());
}

}  // namespace
}  // namespace korvane::sim
