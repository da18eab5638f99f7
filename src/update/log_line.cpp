// SPDX-License-Identifier: MIT
#include "update/log_line.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace korvane {

LogLine& LogLine::Text(const char* text) {
  const std::size_t room = kLogLineCapacity - length_;
  const std::size_t count = std::min(std::strlen(text), room);
  std::memcpy(text_ + length_, text, count);
  length_ += count;
  text_[length_] = '\0';
  return *this;
}

LogLine& LogLine::Unsigned(uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%" PRIu32, value);
  return Text(digits);
}

LogLine& LogLine::Signed(int32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%" PRId32, value);
  return Text(digits);
}

LogLine& LogLine::FillTo(std::size_t column) {
  while (length_ < column && length_ < kLogLineCapacity) text_[length_++] = ' ';
  text_[length_] = '\0';
  return *this;
}

void LogLine::WriteTo(std::FILE* file) const {
  if (file == nullptr) return;
  // Each line reaches the file at once: a host that dies mid-job still
  // leaves a log that shows how far the job came. A failure stays in the
  // stream's error flag for the closing note.
  std::fwrite(text_, 1, length_, file);
  std::fflush(file);
}

}  // namespace korvane
