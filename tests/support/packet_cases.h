// SPDX-License-Identifier: MIT
// The rows that show whether the code above the seam copes with packets
// rather than messages: how a device cuts its log stream, answers longer
// than their read, a zero-length packet after a whole-packet answer, a stall
// with reads queued and an unplug with reads queued on both IN pipes. Every
// test bed runs the same rows (the simulated platform, the WinUSB doubles,
// the libusb backend under umockdev), each with its own fixture.
//
// A row names what fails before the stream fixes, for each host stack's
// rules (WinUSB keeps the rest of a long packet for the next read; usbfs
// reports an overflow and libkorvane's libusb backend keeps the rest itself).
// A bed skips a row that names a fault for its stack (support/known_fault.h).
#pragma once

#include <cstdint>
#include <vector>

namespace korvane::testing {

enum class HostStack : uint8_t { WinUsb, Usbfs };

struct KnownFaults {
  const char* winUsb = nullptr;
  const char* usbfs = nullptr;
  const char* For(HostStack stack) const { return stack == HostStack::WinUsb ? winUsb : usbfs; }
};

inline constexpr uint8_t kHighSpeedLink = 3;  // the seam's kHighSpeed
inline constexpr uint8_t kFullSpeedLink = 1;

inline constexpr const char* kAbortedReadBytesDropped =
    "the bytes of a read that ends by an abort are dropped, so a device that stops mid-read loses them";
inline constexpr const char* kSilenceCountsReads =
    "the 5 s silence bound counts completed reads, not data bytes: a slow device fails with an empty file";
inline constexpr const char* kSetAsideSurplusReorders =
    "the surplus of a partly read packet is set aside for a read started later, while reads already "
    "queued take the next bytes on the wire: the file comes out reordered";
inline constexpr const char* kEmptyCompletionIsAnAnswer =
    "a zero-length completion on the response pipe is taken as the answer";
inline constexpr const char* kEachStalledReadResets =
    "each stalled read resets the pipe (a reset ends the reads queued behind it), and the bytes a "
    "stalled read had received are dropped";
inline constexpr const char* kFailedReadBytesDropped =
    "the bytes a read had received before it failed are dropped";

// ---- the log download (MxSDRequestSendData) ----

struct DownloadPieceRow {
  const char* name;
  std::vector<uint32_t> pieces;     // the card's piece sizes, used in turn
  uint32_t sectors;                 // asked for, from sector 1000 on
  uint32_t stopsAfterSectors = 0;   // the card falls silent after these (0: never)
  uint32_t pieceIntervalMs = 0;     // each piece this long after the host asked (0: at once)
  uint8_t status = 0;               // MxSDRequestSendData's result
  uint32_t fileSectors = 0;         // the file holds the card's first sectors of the range, this many
  KnownFaults knownFaults = {};
};

inline const DownloadPieceRow kDownloadPieceRows[] = {
    {.name = "Sectors", .pieces = {512}, .sectors = 81, .fileSectors = 81},
    {.name = "SixtyFourBytes", .pieces = {64}, .sectors = 81, .fileSectors = 81},
    {.name = "Uneven", .pieces = {100, 7, 300, 4096, 33}, .sectors = 81, .fileSectors = 81},
    // Reordered in the VM, not under umockdev: the bytes there reach the
    // queued reads at other moments.
    {.name = "LongerThanARead", .pieces = {8192 + 700}, .sectors = 81, .fileSectors = 81},
    // Everything that reached the host is in the file, and the end is 6.
    {.name = "StopsAfter20Sectors", .pieces = {512}, .sectors = 100, .stopsAfterSectors = 20, .status = 6,
     .fileSectors = 20},
    {.name = "OneSectorASecond", .pieces = {512}, .sectors = 12, .pieceIntervalMs = 1000, .fileSectors = 12},
};

// ---- an answer longer than its read ----
// MxGetFirmwareVersion's answer carries `surplus` bytes more than the frame;
// the next commands (MxGetFirmwareVersion, MxGetSerialNumber) must get their own.

struct SurplusRow {
  const char* name;
  uint8_t speed;
  uint32_t surplus;
  KnownFaults knownFaults = {};
};

inline const SurplusRow kSurplusRows[] = {
    {.name = "HighSpeedOneByte", .speed = kHighSpeedLink, .surplus = 1},
    {.name = "HighSpeedLessThanAPacket", .speed = kHighSpeedLink, .surplus = 40},
    {.name = "HighSpeedMoreThanTheNextAnswer", .speed = kHighSpeedLink, .surplus = 300},
    {.name = "HighSpeedMoreThanAPacket", .speed = kHighSpeedLink, .surplus = 700},
    {.name = "HighSpeedSeveralPackets", .speed = kHighSpeedLink, .surplus = 2000},
    {.name = "FullSpeedOneByte", .speed = kFullSpeedLink, .surplus = 1},
    {.name = "FullSpeedLessThanAPacket", .speed = kFullSpeedLink, .surplus = 40},
    {.name = "FullSpeedMoreThanTheNextAnswer", .speed = kFullSpeedLink, .surplus = 300},
    {.name = "FullSpeedMoreThanARead", .speed = kFullSpeedLink, .surplus = 600},
};

// ---- a zero-length packet after a whole-packet answer ----
// ZentGetFirstLogFile with a gateway that ends every whole-packet data piece
// (16,384 bytes) with a zero-length packet: the file must be whole and the
// result 0.

struct ZeroLengthPacketRow {
  const char* name;
  uint8_t speed;
  uint32_t size;  // the log file's bytes
  KnownFaults knownFaults = {};
};

inline const ZeroLengthPacketRow kZeroLengthPacketRows[] = {
    {.name = "HighSpeedTwoWholePieces", .speed = kHighSpeedLink, .size = 32768},
    {.name = "FullSpeedWholeAndShortPiece", .speed = kFullSpeedLink, .size = 20000},
    {.name = "HighSpeedOneShortPiece", .speed = kHighSpeedLink, .size = 10000},
};

// ---- a stall with four reads queued ----
// A log download whose data pipe halts when its fifth read starts, while the
// four before it are still queued (the card sends a sector a millisecond):
// every queued read fails; the pipe is reset once, and the download goes on
// to a whole file with 0.

struct StallRow {
  const char* name;
  uint32_t sectors;
  uint32_t stallAtRead;        // the data pipe's read (0 = first) at whose start it halts
  uint32_t pieceIntervalMs;
  uint32_t resets;             // ResetPipe calls on the data pipe
  KnownFaults knownFaults = {};
};

inline const StallRow kStallRows[] = {
    // More than four reads of 16,384 bytes, so a fifth read starts; the card
    // sends each piece 16 ms after it was asked for, so on the real clock the
    // three reads behind the first are still queued when the fifth starts,
    // also on a slow (sanitized) build of a loaded machine.
    {.name = "FourReadsQueued", .sectors = 200, .stallAtRead = 4, .pieceIntervalMs = 16, .resets = 1},
};

// ---- an unplug with reads queued on both IN pipes ----
// Reads queued on the response pipe (0x82) and the data pipe (0x83), the
// first of each holding whole packets already; the device leaves the bus.
// Every read ends as the device gone, none stays pending, and the bytes that
// arrived are in each first read's count.

struct UnplugRow {
  const char* name;
  uint32_t readsPerPipe;
  uint32_t readLength;
  uint32_t bytesBeforeOnEachPipe;  // whole packets, so the first read is still open
  KnownFaults knownFaults = {};
};

inline const UnplugRow kUnplugRows[] = {
    {.name = "TwoReadsOnEachPipe", .readsPerPipe = 2, .readLength = 8192, .bytesBeforeOnEachPipe = 1024},
    {.name = "FourReadsOnEachPipe", .readsPerPipe = 4, .readLength = 16384, .bytesBeforeOnEachPipe = 0},
};

}  // namespace korvane::testing

namespace korvane::testing {

// The position of the first byte where `got` and `want` differ (the shorter
// one's length when one is a prefix of the other), or -1 when they are equal.
inline int64_t FirstWrongByte(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  const std::size_t common = got.size() < want.size() ? got.size() : want.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (got[i] != want[i]) return static_cast<int64_t>(i);
  }
  return got.size() == want.size() ? -1 : static_cast<int64_t>(common);
}

}  // namespace korvane::testing
