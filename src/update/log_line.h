// SPDX-License-Identifier: MIT
// One line of a reprogramming or configuration log, built in fixed storage
// (no allocation) and handed to the file in one piece when complete, then
// flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace korvane {

// Room for the longest line: the size text filled to column 50, an image
// path of 999 characters and "\r\n".
inline constexpr std::size_t kLogLineCapacity = 1100;
inline constexpr std::size_t kLogFillColumn = 50;

class LogLine {
 public:
  // Text beyond the capacity is dropped, never written past the end.
  LogLine& Text(const char* text);
  LogLine& Unsigned(uint32_t value);
  LogLine& Signed(int32_t value);
  // Appends spaces until the line is `column` characters long.
  LogLine& FillTo(std::size_t column = kLogFillColumn);
  void WriteTo(std::FILE* file) const;

  const char* c_str() const { return text_; }
  std::size_t size() const { return length_; }

 private:
  char text_[kLogLineCapacity + 1] = {};
  std::size_t length_ = 0;
};

}  // namespace korvane
