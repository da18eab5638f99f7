// SPDX-License-Identifier: MIT
#include "reprogram/acknowledged_block_transfer.h"

#include <cstring>

#include "core/additive_sum.h"
#include "core/byte_order.h"
#include "core/library_state.h"
#include "mx/sequenced_frame.h"
#include "platform/platform.h"
#include "usb/answer_read.h"
#include "usb/pipe_transfers.h"
#include "usb/timed_pipe_io.h"

namespace korvane {

namespace {

constexpr uint32_t kBlockHeaderSize = 6;  // offset (32 bits), length (16 bits)

// Builds one frame in the slot's request area, writes it and reads its
// acknowledgement into the response area.
bool WriteFrame(LibraryState& library, DeviceSlot& slot, uint8_t code, std::span<const uint8_t> payload,
                uint8_t& counter) {
  ExchangeBuffer& buffer = *slot.buffer;
  const uint16_t length = BuildSequencedFrame(buffer.request, code, payload, counter, library.abandonedAnswers);
  return TimedPipeWrite(slot, slot.outPipe, buffer.request, length, kDirectTransferTimeoutMs) != 0;
}

// The read's success counts, not what it brought: a device may acknowledge
// with an empty packet. An acknowledgement that landed as the read was
// aborted still counts. A late answer to a request the library gave up on
// is no acknowledgement: it is discarded (the read took the whole of it) and
// the read made again in the time left.
bool ReadAcknowledgement(LibraryState& library, DeviceSlot& slot) {
  Platform& platform = CurrentPlatform();
  const uint8_t sequence = slot.buffer->request[0];
  const uint64_t start = platform.MonotonicMs();
  uint32_t left = kDirectTransferTimeoutMs;
  for (;;) {
    PipeReadEnd end = PipeReadEnd::Failed;
    const uint32_t count = TimedAnswerRead(slot, kAcknowledgementLength, left, &end);
    const uint8_t echoed = slot.buffer->response[0];
    if (count != 0 && echoed != sequence && library.abandonedAnswers.Take(echoed)) {
      const uint64_t waited = platform.MonotonicMs() - start;
      if (waited < kDirectTransferTimeoutMs) {
        left = static_cast<uint32_t>(kDirectTransferTimeoutMs - waited);
        continue;
      }
    } else if (end == PipeReadEnd::Completed || count != 0) {
      return true;
    }
    // It may still come, and must not pass for the next command's answer.
    library.abandonedAnswers.Abandon(sequence);
    return false;
  }
}

// Before the first frame, as before every command: a read still pending on
// the response pipe ends, and bytes kept there from an earlier answer go.
void ClearResponsePipe(const DeviceSlot& slot) {
  if (slot.usbHandle == UsbHandle::Invalid) return;
  CurrentPlatform().AbortPipe(slot.usbHandle, slot.inPipe);
  DiscardKeptResponse(slot);
}

}  // namespace

uint32_t BlockLengthAt(uint32_t offset, uint32_t total, uint16_t blockSize) {
  return offset + blockSize >= total - 1 ? total - offset : blockSize;
}

uint16_t ImageSum16(std::span<const uint8_t> bytes) {
  return static_cast<uint16_t>(ByteTotal(bytes.data(), bytes.size()));
}

uint16_t BlockSizeForLink(const LibraryState& library) {
  return library.highSpeed != 0 ? kHighSpeedBlockSize : kFullSpeedBlockSize; }

BlockTransferOutcome RunBlockTransfer(LibraryState& library, DeviceSlot& slot, const BlockTransfer& transfer) {
  // Nothing leaves for an image the buffers cannot hold or a block size of
  // no link.
  if (transfer.total == 0 || transfer.total > kMaxImageSize || transfer.blockSize == 0 ||
      transfer.blockSize > kHighSpeedBlockSize) {
    return BlockTransferOutcome::Stopped;
  }
  uint8_t& counter = *transfer.sequenceCounter;
  ClearResponsePipe(slot);
  if (!WriteFrame(library, slot, transfer.startCode, transfer.startPayload, counter) ||
      !ReadAcknowledgement(library, slot)) {
    return BlockTransferOutcome::Stopped;
  }

  // Each block's payload is written straight behind the frame header.
  uint8_t* const block = slot.buffer->request + kMxHeaderSize;
  const uint32_t total = transfer.total;
  for (uint32_t offset = 0; offset <= total - 1;) {
    const uint32_t length = BlockLengthAt(offset, total, transfer.blockSize);
    PutLe32(block, offset);
    PutLe16(block + 4, static_cast<uint16_t>(length));
    std::memcpy(block + kBlockHeaderSize, transfer.image + offset, length);
    if (!WriteFrame(library, slot, transfer.blockCode, std::span<const uint8_t>(block, kBlockHeaderSize + length),
                    counter) ||
        !ReadAcknowledgement(library, slot)) {
      return BlockTransferOutcome::Stopped;
    }
    offset += length;
    if (KorvaneTransferProgressCallback progress = library.transferProgressCallback.load()) progress(offset, total);
  }

  uint8_t end[2];
  PutLe16(end, ImageSum16(std::span<const uint8_t>(transfer.image, total)));
  if (!WriteFrame(library, slot, transfer.endCode, end, counter)) return BlockTransferOutcome::Stopped;
  return ReadAcknowledgement(library, slot) ? BlockTransferOutcome::Acknowledged : BlockTransferOutcome::EndUnacknowledged;
}

}  // namespace korvane
