// SPDX-License-Identifier: MIT
#include "logger_bootloader.h"

namespace korvane::sim {

namespace {

// Plays the device's side of a firmware transfer, with its progress kept in state_ under one
// mutex. OnOut checks the length byte and sorts the requests: a start empties the image, data
// blocks append to it, and an accepted end closes the transfer and starts a timer. When that
// fires, OnTimer takes the device off the bus, and OnReattached counts its return. Blocks are
// accepted only between an accepted start and the next end request.
constexpr uint8_t kAccepted = 0x00;
constexpr uint8_t kRefused = 0x01;
constexpr uint32_t kRestartCookie = 0x88;

std::vector<uint8_t> LongStatus(uint8_t command, uint8_t status) {
  return {0x07, command, 0x00, status, 0x00, 0x00, 0x00};
}

bool IsRequest(std::span<const uint8_t> bytes, uint8_t command, uint8_t second) {
  return bytes.size() == 4 && bytes[0] == 4 && bytes[1] == command && bytes[2] == 0x00 && bytes[3] == second;
}

}  // namespace

std::size_t LoggerBootloader::DeclaredOutLength(uint8_t endpoint, std::span<const uint8_t> head) const {
  // Reads only the bytes passed in and so needs no lock. The largest block makes a 59 + 5 = 64
  // byte request, which can fill a packet exactly and leave no short packet to end it.
  if (endpoint != kRequestEndpoint || head.empty()) return 0;
  return head[0];
}

void LoggerBootloader::OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) {
  if (endpoint != kRequestEndpoint) return;
  MutexLock lock(mutex_);
  // The size test comes before bytes[0] is read, so an empty write is dropped too. In silent mode
  // each request counts as dropped and changes nothing else.
  if (state_.silent || bytes.size() < 4 || bytes[0] != bytes.size()) {
    ++state_.framesDropped;
    return;
  }
  if (IsRequest(bytes, 0x84, 0x00)) {
    // A refused start still clears the previous image and leaves started false, so the blocks
    // after it are refused as well.
    state_.started = !state_.refuseStart;
    state_.image.clear();
    state_.blockSizes.clear();
    state_.blocksAccepted = 0;
    return Answer(io, LongStatus(0x84, state_.started ? kAccepted : kRefused));
  }
  if (bytes[1] == 0x78) return OnDataBlock(bytes, io);
  if (IsRequest(bytes, 0x88, 0x00)) {
    // Remembered before started is cleared. A repeated end request finds it false, is refused and
    // starts no second restart timer.
    const bool ready = state_.started;
    ++state_.endRequests;
    state_.started = false;
    Answer(io, LongStatus(0x88, ready ? kAccepted : kRefused));
    if (ready) io.StartTimer(state_.restartAfterMs, kRestartCookie);
    return;
  }
  if (IsRequest(bytes, 0x7C, 0x62)) {
    ++state_.finalRequests;
    if (state_.restarts > 0) ++state_.finalRequestsAfterRestart;
    return;
  }
  ++state_.framesDropped;
}

void LoggerBootloader::OnDataBlock(std::span<const uint8_t> bytes, DeviceIo& io) {
  // At least 6 bytes means at least one data byte, and the size test guards the indexing after it.
  const bool wellFormed = bytes.size() >= 6 && bytes[2] == 0x00 && bytes[3] == 0x00 &&
                          bytes[4] + 5u == bytes.size() && bytes[4] <= kLargestBlock;
  if (!wellFormed) {
    ++state_.framesDropped;
    return;
  }
  // The index of the block now expected. A refused or silent block does not advance it, so sending
  // that block again meets the same switch. The signed type lets -1 match no block.
  const auto index = static_cast<int64_t>(state_.blocksAccepted);
  if (index == state_.silentBlock) return;
  if (!state_.started || index == state_.refuseBlock) return Answer(io, {0x05, 0x78, 0x00, kRefused, 0x00});
  const auto data = bytes.subspan(5);
  state_.image.insert(state_.image.end(), data.begin(), data.end());
  state_.blockSizes.push_back(static_cast<uint32_t>(data.size()));
  ++state_.blocksAccepted;
  Answer(io, {0x05, 0x78, 0x00, kAccepted, 0x00});
}

void LoggerBootloader::Answer(DeviceIo& io, std::vector<uint8_t> answer) {
  io.QueueIn(kResponseEndpoint, answer);
}

void LoggerBootloader::OnTimer(uint32_t cookie, DeviceIo& io) {
  if (cookie != kRestartCookie) return;
  // Copied under the lock, which is released before Reenumerate because OnReattached takes the
  // same mutex.
  uint32_t offBusMs = 0;
  {
    MutexLock lock(mutex_);
    offBusMs = state_.offBusMs;
  }
  io.Reenumerate(offBusMs);
}

void LoggerBootloader::OnReattached(DeviceIo& /*io*/) {
  MutexLock lock(mutex_);
  ++state_.restarts;
}

}  // namespace korvane::sim
