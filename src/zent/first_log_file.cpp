// SPDX-License-Identifier: MIT
#include <cstdio>

#include "core/additive_sum.h"
#include "core/device_table.h"
#include "core/file_kind.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "usb/pipe_transfers.h"
#include "zent/zent_commands.h"
#include "zent/zent_query.h"
#include "zent/zent_request_builders.h"

namespace korvane {

namespace {

constexpr uint32_t kFullRead = 16384;
constexpr int32_t kDataTimeoutMs = 5000;

struct Download {
  uint32_t total = 0;
  uint16_t dataSum = 0;
  bool written = true;  // every byte reached the file
};

// One data read of up to `length` bytes, appended to the file (when there is
// one) and summed. False when the read returned nothing. A piece longer than
// its read gives its first `length` bytes and the rest of it is dropped, so
// that none of it passes for the check's answer.
bool ReceivePiece(DeviceSlot& slot, std::FILE* file, uint32_t length, Download& download) {
  slot.buffer->readLength = static_cast<int32_t>(length);
  const uint32_t received =
      ReadResponseWithin(slot, kFixedReadTimeoutMs, CurrentPlatform().MonotonicMs(), ReadExtent::WholeAnswer);
  if (received == 0) return false;
  const uint8_t* data = slot.buffer->response;
  download.dataSum = static_cast<uint16_t>(download.dataSum + AdditiveSum16(data, static_cast<uint16_t>(received)));
  if (file == nullptr || std::fwrite(data, 1, received, file) != received) download.written = false;
  download.total += received;
  return true;
}

}  // namespace

StatusCode DownloadFirstLogFile(DeviceSlot& slot, uint32_t first, uint32_t size, const char* path) {
  if (path == nullptr) return StatusCode::PathMissing;
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  BuildFirstLogFileRequest(slot, first, size);
  const StatusCode accepted = ExchangeZentQuery(slot, ZentStatusByte::Examined);
  if (accepted != StatusCode::Success) return accepted;

  // Binary: the data reaches the file exactly as it arrives. Without a file
  // the data the device was asked for is still read, so that none of it is
  // left for the next command to take as its answer.
  // A folder, a device or a pipe at the path is not written.
  std::FILE* file = PathTakesAFile(path) ? std::fopen(path, "wb") : nullptr;

  slot.buffer->timeoutMs = kDataTimeoutMs;
  Download download;
  bool complete = true;
  for (uint32_t read = 0; complete && read < size / kFullRead; ++read) {
    complete = ReceivePiece(slot, file, kFullRead, download);
  }
  const uint32_t remainder = size % kFullRead;
  if (complete && remainder != 0) complete = ReceivePiece(slot, file, remainder, download);
  constexpr char kWhere[] = "first log file";
  if (file == nullptr) return TraceFailure(kWhere, StatusCode::OutputFileFailed, "the output file could not be created");
  if (std::fclose(file) != 0) download.written = false;

  if (!complete) return TraceFailure(kWhere, StatusCode::NoAnswer, "a piece of the file was not received");
  // A file that could not take every byte is not a downloaded log.
  if (!download.written) return TraceFailure(kWhere, StatusCode::OutputFileFailed, "the output file could not be written");
  // Reads that came back short leave the file incomplete: no check can
  // make it whole.
  if (download.total != size) return TraceFailure(kWhere, StatusCode::NoAnswer, "reads came back short");
  return CheckLogFile(slot, download.dataSum);
}

}  // namespace korvane
