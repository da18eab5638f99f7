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
  if (file != nullptr) std::fwrite(text_, 1, length_, file);
}

}  // namespace korvane
