// SPDX-License-Identifier: MIT
// A device that knows no protocol: each write it receives, and each read
// that finds nothing queued, is answered with the next chunk of a script
// (2-byte little-endian length, then that many bytes). A write's answer
// goes to the response endpoint 0x82, a read's to the endpoint read. An
// empty chunk, or the end of the script, is silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "device_model.h"

namespace korvane::fuzz {

class ScriptedAnswers final : public sim::DeviceModel {
 public:
  explicit ScriptedAnswers(std::span<const uint8_t> script) : script_(script) {}

  void OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, sim::DeviceIo& io) override;
  void OnInRequested(uint8_t endpoint, sim::DeviceIo& io) override;

 private:
  void AnswerOn(uint8_t endpoint, sim::DeviceIo& io);

  std::mutex mutex_;
  std::span<const uint8_t> script_;
  std::size_t next_ = 0;
};

}  // namespace korvane::fuzz
