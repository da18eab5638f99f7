// SPDX-License-Identifier: MIT
// The sequenced command frame: sequence byte, 16-bit length L (the whole
// frame), 16-bit command code, payload from byte 5, 8-bit sum at byte L-1.
#pragma once

#include <cstdint>
#include <span>

#include "core/library_state.h"
#include "core/status_code.h"
#include "mx/mx_command.h"

namespace korvane {

inline constexpr int kMxHeaderSize = 5;
inline constexpr int kMxFrameOverhead = 6;

// Builds the frame into `frame` (the payload is copied behind the header,
// unless it already sits there), taking the sequence byte from `counter`
// and advancing it; answers to that byte are awaited again in `abandoned`.
// Returns L.
uint16_t BuildSequencedFrame(uint8_t* frame, uint8_t code, std::span<const uint8_t> payload,
                             uint8_t& counter, AbandonedAnswers& abandoned);

// What a successful exchange received.
struct MxAnswer {
  uint32_t received = 0;
  uint8_t sequence = 0;
};

// The exchange cycle every command of the family runs on `slot` (slot 0):
// no device gives 7 before anything is built; the frame goes out with the
// library's shared sequence counter; a send or read that moves nothing, or
// a failed acceptance check, gives 6. The answer sits in the slot's
// response area.
StatusCode MxExchange(LibraryState& library, DeviceSlot& slot, const MxCommand& command,
                      std::span<const uint8_t> payload, MxAnswer* answer = nullptr);

// The cycle's two halves, for a command that sends one frame several times
// (the receive poll keeps its sequence byte in every attempt).
// MxPrepareRequest builds the frame in the slot's request area (the counter
// advances) and sets the buffer's lengths and time-out; the caller has
// checked that a device is open. It returns the frame's sequence byte.
uint8_t MxPrepareRequest(LibraryState& library, DeviceSlot& slot, const MxCommand& command,
                         std::span<const uint8_t> payload);
// Sends the frame already in the request area, reads and checks the answer.
StatusCode MxTransact(LibraryState& library, DeviceSlot& slot, const MxCommand& command, uint8_t sequence,
                      MxAnswer* answer = nullptr);

}  // namespace korvane
