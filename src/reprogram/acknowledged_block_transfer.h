// SPDX-License-Identifier: MIT
// The acknowledged block transfer of a firmware image or a configuration:
// a start frame, block frames of the image in order, an end frame with the
// 16-bit sum of the image, each written straight to the request pipe and
// answered by an 8-byte acknowledgement read from the response pipe. Only
// the success of each read counts; the answers' content is not examined.
#pragma once

#include <cstdint>
#include <span>

#include "core/library_state.h"

namespace korvane {

// Largest image either transfer carries.
inline constexpr uint32_t kMaxImageSize = 524288;
// Data bytes of a block frame: a block frame stays within one bulk packet
// (512 bytes at high speed, 64 otherwise).
inline constexpr uint16_t kHighSpeedBlockSize = 490;
inline constexpr uint16_t kFullSpeedBlockSize = 42;
// Every direct write and acknowledgement read gives up after this long.
inline constexpr uint32_t kDirectTransferTimeoutMs = 5000;
inline constexpr uint32_t kAcknowledgementLength = 8;

struct BlockTransfer {
  uint8_t startCode;
  uint8_t blockCode;
  uint8_t endCode;
  std::span<const uint8_t> startPayload;  // at most 32 bytes
  const uint8_t* image;                   // `total` bytes
  uint32_t total;                         // T, 1 to kMaxImageSize
  uint16_t blockSize;                     // B, at most kHighSpeedBlockSize
  uint8_t* sequenceCounter;               // numbers every frame of the transfer
};

enum class BlockTransferOutcome : uint8_t {
  Acknowledged,        // every frame written and acknowledged
  EndUnacknowledged,   // the end frame went out; reading its answer failed
  Stopped,             // a write or read before that failed; nothing followed it
};

// Runs the transfer on `slot` (slot 0): frames are built in its request
// area, the acknowledgements land in its response area. Answers given up
// on are kept in the library's record, progress goes to its transfer
// progress callback.
BlockTransferOutcome RunBlockTransfer(LibraryState& library, DeviceSlot& slot, const BlockTransfer& transfer);

// Data bytes of the block at `offset`: the rest of the image when no more
// than B + 1 bytes would be left after a block of B, otherwise B.
uint32_t BlockLengthAt(uint32_t offset, uint32_t total, uint16_t blockSize);

// The 16-bit wrapping sum of `bytes`, over any count.
uint16_t ImageSum16(std::span<const uint8_t> bytes);

// The block size of the open device's link (by the library's `highSpeed`).
uint16_t BlockSizeForLink(const LibraryState& library);

}  // namespace korvane
