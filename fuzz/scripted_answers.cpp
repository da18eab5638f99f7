// SPDX-License-Identifier: MIT
#include "scripted_answers.h"

#include <algorithm>

namespace korvane::fuzz {

void ScriptedAnswers::OnOut(uint8_t /*endpoint*/, std::span<const uint8_t> /*bytes*/, sim::DeviceIo& io) {
  AnswerOn(0x82, io);
}

void ScriptedAnswers::OnInRequested(uint8_t endpoint, sim::DeviceIo& io) { AnswerOn(endpoint, io); }

void ScriptedAnswers::AnswerOn(uint8_t endpoint, sim::DeviceIo& io) {
  std::lock_guard lock(mutex_);
  // Fewer than two bytes cannot hold a length, so the cursor jumps to the end and later calls stay
  // silent too.
  if (script_.size() - next_ < 2) {
    next_ = script_.size();
    return;
  }
  const std::size_t declared = script_[next_] | (script_[next_ + 1] << 8);
  next_ += 2;
  // A length beyond the end is cut to what remains: for 05 00 AA the declared 5 becomes 1.
  const std::size_t length = std::min(declared, script_.size() - next_);
  const std::span<const uint8_t> chunk = script_.subspan(next_, length);
  next_ += length;
  if (!chunk.empty()) io.QueueIn(endpoint, chunk);
}

}  // namespace korvane::fuzz
