// SPDX-License-Identifier: MIT
#include "logs/log_download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/library_state.h"
#include "core/file_kind.h"
#include "core/trace.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"
#include "platform/platform.h"
#include "usb/stream_reads.h"

namespace korvane::logs {

namespace {

// The output file: created afresh; after the first failure nothing more is
// written, so the file never holds data with a gap in it.
class OutputFile {
 public:
  explicit OutputFile(const char* path) {
    if (!PathTakesAFile(path)) return;  // a folder, a device or a pipe stays as it is
    std::remove(path);  // a file that cannot be deleted is simply replaced below
    file_ = std::fopen(path, "wb");
    ok_ = file_ != nullptr;
  }
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Append(const uint8_t* bytes, uint32_t count) {
    if (!ok_ || count == 0) return;
    if (std::fwrite(bytes, 1, count, file_) != count) ok_ = false;
  }
  // True when every byte reached the file.
  bool Close() {
    if (file_ != nullptr) {
      if (std::fclose(file_) != 0) ok_ = false;
      file_ = nullptr;
    }
    return ok_;
  }

 private:
  std::FILE* file_ = nullptr;
  bool ok_ = false;
};

// "LOG FILE %d\n" with the byte count of one read, formatted by hand: at a
// sector per read a general formatter costs a noticeable share of the loop.
void ReportRead(uint32_t count) {
  static constexpr char kPrefix[] = "LOG FILE ";
  char message[256];
  std::memcpy(message, kPrefix, sizeof kPrefix - 1);
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  char* at = message + sizeof kPrefix - 1;
  while (n > 0) *at++ = digits[--n];
  *at++ = '\n';
  *at = '\0';
  CurrentPlatform().DebugOutput(message);
}

// Each read's bytes go to the file, and its count to the debugger output.
class FileSink final : public StreamSink {
 public:
  explicit FileSink(OutputFile& file) : file_(file) {}
  void Take(const uint8_t* bytes, uint32_t count) override {
    file_.Append(bytes, count);
    ReportRead(count);
  }

 private:
  OutputFile& file_;
};

static_assert(kDownloadReadsInFlight <= kMaxStreamReads);
static_assert(kDownloadReadSize % 512 == 0, "whole packets at either speed");

const char* StreamEndCause(StreamEnd end) {
  return end == StreamEnd::Silent ? "the device stopped sending; the file keeps what arrived"
                                  : "the device has gone; the file keeps what arrived";
}

// The reads in flight land here. One download runs at a time, as every
// command does.
uint8_t downloadArea[kDownloadReadsInFlight * kDownloadReadSize];

constexpr uint32_t kHighSpeedPacket = 512;
constexpr uint32_t kFullSpeedPacket = 64;

// Reads `byteCount` bytes from the data pipe into the file. Whatever way
// the stream ends, nothing of it stays kept on the data pipe for the next
// download or live-data read.
StatusCode ReceiveIntoFile(LibraryState& library, DeviceSlot& slot, const char* path, uint32_t byteCount) {
  OutputFile file(path);
  FileSink sink(file);
  const StreamPlan plan{.pipe = kDataPipe,
                        .area = downloadArea,
                        .readSize = kDownloadReadSize,
                        .reads = kDownloadReadsInFlight,
                        .total = byteCount,
                        .packetSize = library.highSpeed != 0 ? kHighSpeedPacket : kFullSpeedPacket,
                        .silenceMs = kDataSilenceMs,
                        .progressCheckMs = kDataProgressCheckMs,
                        .failedReadPauseMs = kFailedReadPauseMs};
  const StreamEnd end = ReadStream(slot, plan, sink);
  const bool fileComplete = file.Close();
  Platform& platform = CurrentPlatform();
  (void)platform.AbortPipe(slot.usbHandle, kDataPipe);
  (void)platform.FlushPipe(slot.usbHandle, kDataPipe);
  if (end != StreamEnd::Complete) return TraceFailure("log download", StatusCode::NoAnswer, StreamEndCause(end));
  if (fileComplete) return StatusCode::Success;
  return TraceFailure("log download", StatusCode::OutputFileFailed, "the output file could not be created or written");
}

}  // namespace

bool SectorRangeBytes(uint32_t first, uint32_t last, uint32_t* bytes) {
  const int64_t sectors = static_cast<int64_t>(last) - static_cast<int64_t>(first) + 1;
  if (sectors < 0 || static_cast<uint64_t>(sectors) > kMaxSectorsPerDownload) return false;
  *bytes = static_cast<uint32_t>(sectors) * kSectorSize;
  return true;
}

StatusCode DownloadSectorsToFile(LibraryState& library, DeviceSlot& slot, const char* path, uint32_t first, uint32_t last) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  uint32_t byteCount = 0;
  if (!SectorRangeBytes(first, last, &byteCount)) {
    return TraceFailure("log download", StatusCode::NoAnswer, "the sector range is reversed or too long; nothing was sent");
  }

  // First and last sector; the two bytes behind them are zero.
  uint8_t payload[10] = {};
  PutLe32(payload, first);
  PutLe32(payload + 4, last);
  const StatusCode status = MxExchange(library, slot, mx::kSdRequestData, payload);
  if (status != StatusCode::Success) return status;
  return ReceiveIntoFile(library, slot, path, byteCount);
}

StatusCode StopSectorStream(LibraryState& library, DeviceSlot& slot) { return MxExchange(library, slot, mx::kSdStopData, {}); }

}  // namespace korvane::logs
