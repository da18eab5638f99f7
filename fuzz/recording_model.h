// SPDX-License-Identifier: MIT
// A real device model behind a recorder: it forwards everything to the model
// and writes what the model answered as an answer script (see
// scripted_answers.h), so that replaying the script through ScriptedAnswers
// gives the library the same answers. A write's chunk holds what the model
// queued on the response endpoint 0x82, a read's chunk what it queued on the
// endpoint read; what a timer queues later joins the last chunk when it goes
// to that chunk's endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "device_model.h"

namespace korvane::fuzz {

class RecordingModel final : public sim::DeviceModel {
 public:
  explicit RecordingModel(std::shared_ptr<sim::DeviceModel> real) : real_(std::move(real)) {}

  void OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, sim::DeviceIo& io) override;
  void OnInRequested(uint8_t endpoint, sim::DeviceIo& io) override;
  void OnTimer(uint32_t cookie, sim::DeviceIo& io) override;
  void OnReattached(sim::DeviceIo& io) override;

  // The answer script so far.
  std::vector<uint8_t> Script();

 private:
  class Io;
  struct Chunk {
    uint8_t endpoint = 0;
    std::vector<uint8_t> bytes;
  };
  void Queued(uint8_t endpoint, std::span<const uint8_t> bytes);

  std::shared_ptr<sim::DeviceModel> real_;
  std::recursive_mutex mutex_;
  std::vector<Chunk> chunks_;
};

}  // namespace korvane::fuzz
