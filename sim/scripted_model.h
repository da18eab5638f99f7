// SPDX-License-Identifier: MIT
// A device that answers each request with the next answer a test scripted,
// on the response endpoint. Without a script it stays silent.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/thread_annotations.h"
#include "device_model.h"

namespace korvane::sim {

class ScriptedModel final : public DeviceModel {
 public:
  // Queued after the next write on the request endpoint (0x02).
  void AnswerNext(std::vector<uint8_t> answer);
  // Every write on 0x02 is answered with a copy of its own bytes.
  void SetEcho(bool on);
  std::vector<std::vector<uint8_t>> Received();

  void OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) override;

 private:
  Mutex mutex_;
  std::deque<std::vector<uint8_t>> answers_ GUARDED_BY(mutex_);
  std::vector<std::vector<uint8_t>> received_ GUARDED_BY(mutex_);
  bool echo_ GUARDED_BY(mutex_) = false;
};

}  // namespace korvane::sim
