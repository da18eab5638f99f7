// SPDX-License-Identifier: MIT
#include "scripted_model.h"

namespace korvane::sim {

// The script, the echo flag and the log of writes share one mutex. A write on 0x02 takes the
// oldest scripted answer, unless echo is on, which leaves the script as it is.
void ScriptedModel::AnswerNext(std::vector<uint8_t> answer) {
  MutexLock lock(mutex_);
  answers_.push_back(std::move(answer));
}

void ScriptedModel::SetEcho(bool on) {
  MutexLock lock(mutex_);
  echo_ = on;
}

std::vector<std::vector<uint8_t>> ScriptedModel::Received() {
  MutexLock lock(mutex_);
  return received_;
}

void ScriptedModel::OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) {
  MutexLock lock(mutex_);
  received_.emplace_back(bytes.begin(), bytes.end());
  // Writes on other endpoints are logged but use up no answer.
  if (endpoint != 0x02) return;
  if (echo_) {
    io.QueueIn(0x82, bytes);
  } else if (!answers_.empty()) {
    io.QueueIn(0x82, answers_.front());
    answers_.pop_front();
  }
}

}  // namespace korvane::sim
