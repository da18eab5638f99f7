// SPDX-License-Identifier: MIT
// Live data: start and stop the stream; while it runs every read on the
// data endpoint (0x83) gets the next 512-byte block.
#include <algorithm>

#include "mx_logger.h"

namespace korvane::sim {

namespace {
// Codes 0x19 and 0x1A switch a running flag; StreamLiveData then answers a request on the data
// endpoint with one block while the flag is set. It and the stop path both go through
// QueueLiveBlock, whose counter numbers the blocks and carries on across a stop and a new start.
constexpr uint8_t kDataEndpoint = 0x83;
}

std::array<uint8_t, 512> MxLogger::LiveBlock(uint32_t index) {
  std::array<uint8_t, 512> block{};
  for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(index >> (8 * i));
  // Cut to 8 bits: block 2 has 2 * 31 + 4 = 66 at byte 4.
  for (std::size_t i = 4; i < block.size(); ++i) block[i] = static_cast<uint8_t>(index * 31 + i);
  return block;
}

void MxLogger::QueueLiveBlock(DeviceIo& io) {
  LiveData& live = state_.live;
  const std::array<uint8_t, 512> block = LiveBlock(live.blocksSent++);
  io.QueueIn(kDataEndpoint, std::span<const uint8_t>(block).first(std::min<std::size_t>(live.blockLength, 512)));
}

bool MxLogger::HandleLiveData(DeviceIo& io, uint8_t sequence, uint8_t code,
                              std::span<const uint8_t> payload) {
  LiveData& live = state_.live;
  if ((code != 0x19 && code != 0x1A) || payload.size() != 1) return false;
  const uint8_t status[1] = {0};
  if (code == 0x19) {
    live.running = true;
    live.selector = payload[0];
  } else {
    // Queued before the reply, and numbered like the blocks before it.
    if (live.running && live.blockAfterStop) QueueLiveBlock(io);
    live.running = false;
  }
  Reply(io, sequence, code, status);
  return true;
}

void MxLogger::StreamLiveData(uint8_t endpoint, DeviceIo& io) {
  if (endpoint == kDataEndpoint && state_.live.running) QueueLiveBlock(io);
}

}  // namespace korvane::sim
