// SPDX-License-Identifier: MIT
// What the simulated logger keeps of firmware and configuration transfers:
// the transfer in progress, what it accepted, and the refusals a test asks
// for. Part of MxLogger::State.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::sim {

// Why the logger answered a transfer frame with its error marker (0xFF in
// place of the command code; the reason in byte 5).
enum class ReprogramRefusal : uint8_t {
  NotStarted = 1,    // a block or end frame with no transfer of its kind going on
  BadStart = 2,      // start offset not 0, or a total the device cannot take
  BadOffset = 3,     // a block not directly behind the bytes received
  BadLength = 4,     // the block's length field does not match its frame
  Overrun = 5,       // a block beyond the announced total
  ShortImage = 6,    // the end frame before the announced total arrived
  SumMismatch = 7,   // the end sum differs from the bytes received
  BadRequest = 8,    // a read-back request of the wrong shape
  Commanded = 9,     // the test asked for a refusal of this frame
};

struct ReprogramState {
  static constexpr uint32_t kCapacity = 524288;

  // ---- set by tests ----
  enum class Refusal : uint8_t { ErrorMarker, Silent };
  // The next transfer frame with this index (0 the start frame, 1 the first
  // block, and so on) is refused once: with the error marker (the transfer
  // is abandoned) or by not answering it (as if it was lost).
  std::optional<uint32_t> refuseFrame;
  Refusal refusal = Refusal::ErrorMarker;

  // ---- the transfer in progress ----
  enum class Kind : uint8_t { None, Firmware, Configuration };
  Kind active = Kind::None;
  uint32_t announced = 0;
  uint32_t frameIndex = 0;  // of the next frame of the transfer
  std::vector<uint8_t> incoming;
  std::array<uint8_t, 16> incomingGuid{};

  // ---- what the logger holds ----
  std::vector<uint8_t> firmware;  // the last image accepted
  uint32_t firmwareUpdates = 0;
  std::vector<uint8_t> configuration;  // its bytes; its size is ConfigSize
  std::array<uint8_t, 16> configGuid{};
  uint32_t configurationsAccepted = 0;
  uint32_t readCursor = 0;  // next configuration byte a read-back chunk returns

  uint32_t refusals = 0;
  std::optional<ReprogramRefusal> lastRefusal;
};

}  // namespace korvane::sim
