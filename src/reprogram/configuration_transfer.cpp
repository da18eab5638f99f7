// SPDX-License-Identifier: MIT
#include "reprogram/configuration_transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/library_state.h"
#include "core/file_kind.h"
#include "core/trace.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"
#include "reprogram/acknowledged_block_transfer.h"
#include "reprogram/image_file.h"

namespace korvane {

namespace {

// Static: the operations may run on threads with small stacks.
uint8_t configBuffer[kMaxImageSize];

// The 16 file bytes that travel in the start frame.
constexpr uint32_t kStartExcerptOffset = 6;
constexpr uint32_t kStartExcerptLength = 16;

constexpr uint32_t kReadChunkLimit = 200;
constexpr int kConfigSizeAt = 21;  // in the configuration information answer

}  // namespace

StatusCode SendConfigurationFile(LibraryState& library, DeviceSlot& slot, const char* path, uint16_t* result) {
  uint32_t total = 0;
  if (!ReadImageFile(path, configBuffer, kMaxImageSize, &total)) {
    return TraceFailure("configuration transfer", StatusCode::JobHeld, "the file cannot be read, is empty or too long");
  }

  // A file shorter than 22 bytes leaves zeros of the cleared buffer here.
  uint8_t start[4 + kStartExcerptLength];
  PutLe32(start, total);
  std::memcpy(start + 4, configBuffer + kStartExcerptOffset, kStartExcerptLength);
  const BlockTransfer transfer{mx::kConfigStart, mx::kConfigBlock, mx::kConfigEnd, start,
                               configBuffer,     total,            BlockSizeForLink(library), &library.sequenceCounter};
  const BlockTransferOutcome outcome = RunBlockTransfer(library, slot, transfer);
  if (outcome == BlockTransferOutcome::Stopped) {
    return TraceFailure("configuration transfer", StatusCode::JobHeld, "a frame was not sent or not acknowledged");
  }
  // Byte-wise: the caller's variable may sit at any address.
  const uint16_t answer = GetLe16(slot.buffer->response + 5);
  std::memcpy(result, &answer, sizeof answer);
  if (outcome == BlockTransferOutcome::Acknowledged) return StatusCode::Success;
  return TraceFailure("configuration transfer", StatusCode::JobHeld, "the end frame was not acknowledged");
}

StatusCode ReadConfigurationToFile(LibraryState& library, DeviceSlot& slot, const char* path) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  constexpr char kWhere[] = "configuration read-back";
  if (MxExchange(library, slot, mx::kGetConfigInfo, {}) != StatusCode::Success) {
    return TraceFailure(kWhere, StatusCode::NoAnswer, "the configuration information did not come");
  }
  const uint32_t configSize = GetLe32(slot.buffer->response + kConfigSizeAt);
  if (configSize == 0) return TraceFailure(kWhere, StatusCode::NoAnswer, "the device holds no configuration");

  // A folder, a device or a pipe at the path is refused and left as it is.
  if (path == nullptr || !PathTakesAFile(path)) {
    return TraceFailure(kWhere, StatusCode::OutputFileFailed, "no output file was named, or the path takes none");
  }
  std::remove(path);  // a file that is not there is fine
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return TraceFailure(kWhere, StatusCode::OutputFileFailed, "the output file could not be created");

  StatusCode status = StatusCode::Success;
  uint32_t offset = 0;
  while (offset < configSize) {
    const uint32_t chunk = std::min(configSize - offset, kReadChunkLimit);
    MxCommand command = mx::kConfigReadChunk;
    command.readLength = static_cast<int32_t>(chunk + kMxFrameOverhead);
    uint8_t request[2];
    PutLe16(request, static_cast<uint16_t>(chunk));
    MxAnswer answer;
    status = MxExchange(library, slot, command, request, &answer);
    if (status != StatusCode::Success) break;
    // An answer that ends inside its chunk has lost configuration bytes.
    if (answer.received < chunk + kMxHeaderSize) {
      status = TraceFailure(kWhere, StatusCode::NoAnswer, "an answer ended inside its chunk");
      break;
    }
    if (std::fwrite(slot.buffer->response + kMxHeaderSize, 1, chunk, file) != chunk) {
      status = TraceFailure(kWhere, StatusCode::OutputFileFailed, "the output file could not be written");
      break;
    }
    offset += chunk;
  }
  if (std::fclose(file) != 0 && status == StatusCode::Success) {
    status = TraceFailure(kWhere, StatusCode::OutputFileFailed, "the output file could not be written");
  }
  return status;
}

}  // namespace korvane
