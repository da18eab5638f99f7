// SPDX-License-Identifier: MIT
#include "recording_model.h"

#include <algorithm>

namespace korvane::fuzz {

// The model's own I/O, with every queued piece noted.
class RecordingModel::Io final : public sim::DeviceIo {
 public:
  // Made on the stack for a single forwarded call, so both references need to last only that long.
  Io(RecordingModel& owner, sim::DeviceIo& io) : owner_(owner), io_(io) {}
  void QueueIn(uint8_t endpoint, std::span<const uint8_t> bytes) override {
    owner_.Queued(endpoint, bytes);
    io_.QueueIn(endpoint, bytes);
  }
  // Only the model's queue is cleared; bytes already noted stay in the script.
  void ClearIn(uint8_t endpoint) override { io_.ClearIn(endpoint); }
  uint64_t NowMs() override { return io_.NowMs(); }
  int64_t WallSeconds() override { return io_.WallSeconds(); }
  void StartTimer(uint32_t delayMs, uint32_t cookie) override { io_.StartTimer(delayMs, cookie); }
  void Reenumerate(uint32_t delayMs) override { io_.Reenumerate(delayMs); }

 private:
  RecordingModel& owner_;
  sim::DeviceIo& io_;
};

void RecordingModel::OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, sim::DeviceIo& io) {
  // The mutex is recursive, so a forwarded call that leads back into this object on the same
  // thread does not deadlock.
  std::lock_guard lock(mutex_);
  // The chunk is opened before the model runs, so that what it queues during the call finds its
  // place.
  chunks_.push_back(Chunk{0x82, {}});
  Io recorded(*this, io);
  real_->OnOut(endpoint, bytes, recorded);
}

void RecordingModel::OnInRequested(uint8_t endpoint, sim::DeviceIo& io) {
  std::lock_guard lock(mutex_);
  chunks_.push_back(Chunk{endpoint, {}});
  Io recorded(*this, io);
  real_->OnInRequested(endpoint, recorded);
}

// No chunk is opened here: a timer answers an earlier request.
void RecordingModel::OnTimer(uint32_t cookie, sim::DeviceIo& io) {
  std::lock_guard lock(mutex_);
  Io recorded(*this, io);
  real_->OnTimer(cookie, recorded);
}

void RecordingModel::OnReattached(sim::DeviceIo& io) {
  std::lock_guard lock(mutex_);
  Io recorded(*this, io);
  real_->OnReattached(recorded);
}

// Bytes for another endpoint than the last chunk's, or queued before any chunk exists, are left
// out of the script but still reach the bus.
void RecordingModel::Queued(uint8_t endpoint, std::span<const uint8_t> bytes) {
  if (chunks_.empty() || chunks_.back().endpoint != endpoint) return;
  chunks_.back().bytes.insert(chunks_.back().bytes.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> RecordingModel::Script() {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> script;
  for (const Chunk& chunk : chunks_) {
    // A chunk's length has 16 bits; longer answers do not occur.
    const std::size_t length = std::min<std::size_t>(chunk.bytes.size(), 0xFFFF);
    // Low byte first: 300 bytes give 0x2C, 0x01. A chunk without an answer is still written, as
    // two zero bytes, so later answers keep their position.
    script.push_back(static_cast<uint8_t>(length));
    script.push_back(static_cast<uint8_t>(length >> 8));
    script.insert(script.end(), chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return script;
}

}  // namespace korvane::fuzz
