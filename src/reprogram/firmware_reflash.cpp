// SPDX-License-Identifier: MIT
#include "reprogram/firmware_reflash.h"

#include "core/byte_order.h"
#include "core/library_state.h"
#include "core/trace.h"
#include "mx/mx_commands.h"
#include "reprogram/acknowledged_block_transfer.h"
#include "reprogram/fixed_firmware_path.h"
#include "reprogram/image_file.h"

namespace korvane {

namespace {

// Static: the operations may run on threads with small stacks.
uint8_t firmwareImage[kMaxImageSize];

// Reads the file and sends the whole image, whatever the file's length.
bool Reflash(LibraryState& library, DeviceSlot& slot, const char* path, uint16_t blockSize, uint8_t& counter) {
  uint32_t fileLength = 0;
  // The read fills the buffer past the file's end with zeros, so the length goes unused and the
  // whole image can be sent: a file of 100,000 bytes is followed by 424,288 zero bytes.
  if (!ReadImageFile(path, firmwareImage, kMaxImageSize, &fileLength)) return false;

  uint8_t start[8];
  PutLe32(start, 0);
  // Announces the same size that the transfer below sends, low byte first: 524,288 travels as 00
  // 00 08 00.
  PutLe32(start + 4, kMaxImageSize);
  const BlockTransfer transfer{mx::kReflashStart, mx::kReflashBlock, mx::kReflashEnd, start,
                               firmwareImage,     kMaxImageSize,     blockSize,        &counter};
  return RunBlockTransfer(library, slot, transfer) == BlockTransferOutcome::Acknowledged;
}

}  // namespace

StatusCode ReflashFromFile(LibraryState& library, DeviceSlot& slot, const char* path) {
  if (Reflash(library, slot, path, BlockSizeForLink(library), library.sequenceCounter)) return StatusCode::Success;
  return TraceFailure("firmware reflash", StatusCode::JobHeld,
                      "the file cannot be read, or a frame was not sent or not acknowledged");
}

uint16_t ReflashFromFixedPath(LibraryState& library, DeviceSlot& slot) {
  // Success is 1 here, the reverse of a StatusCode. Both entry points load the one static image
  // buffer, so two reflashes must not overlap.
  return Reflash(library, slot, FixedFirmwarePath(), kHighSpeedBlockSize, library.directSequenceCounter) ? 1 : 0;
}

}  // namespace korvane
