// SPDX-License-Identifier: MIT
#include <fstream>
#include <iterator>

#include "faults/fault_matrix.h"

namespace korvane::faults {

// Fills a call's output variables with a known byte and records where each one lies, so that a
// later scan can tell whether the call wrote to them. The earlier contents are lost, and a value
// made up of the sentinel byte itself counts as kept. ReadFile and ReadLog give an empty vector
// for a file that cannot be opened.
void Outputs::Add(void* place, std::size_t size) {
  std::memset(place, kSentinel, size);
  places_.emplace_back(static_cast<uint8_t*>(place), size);
}

bool Outputs::Kept() const {
  for (const auto& [place, size] : places_) {
    for (std::size_t i = 0; i < size; ++i) {
      if (place[i] != kSentinel) return false;
    }
  }
  return true;
}

Outcome Outputs::Result(int result) const { return Outcome{result, Kept()}; }

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> ReadLog(const std::filesystem::path& path) {
  std::ifstream file(path);  // text mode, as the logs are written
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // As 13 is odd, the 256 bytes of a block all differ, and i / 256 shifts each following block by
  // one: with seed 0, byte 0 is 0 and byte 256 is 3328 + 1, cut to 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 256);
  return bytes;
}

}  // namespace korvane::faults
