// SPDX-License-Identifier: MIT
// A simulated logger with its SD card, opened into slot 0, and helpers for
// the files a download writes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/library_access.h"
#include "mx_logger.h"
#include "support/sim_fixture.h"
#include "support/test_files.h"

namespace korvane::testing {

class SdLoggerTest : public SimFixture {
 public:
  // A file name of the running test's own in the temporary folder.
  static std::string TempPath(const std::string& name) {
    return testing::TestFilePath(name);
  }

 protected:
  void SetUp() override {
    SimFixture::SetUp();
    logger = std::make_shared<sim::MxLogger>();
    Attach(kLoggerProductId, logger);
    OpenSlot0();
  }

  template <class F>
  auto Card(F&& f) {
    return logger->WithState([&](sim::MxLogger::State& state) { return f(state.sdCard); });
  }

  std::shared_ptr<sim::MxLogger> logger;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the card holds in `count` sectors from `first` on.
inline std::vector<uint8_t> CardSectors(uint32_t first, uint32_t count) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(count) * sim::kSdSectorSize);
  for (uint32_t s = 0; s < count; ++s) {
    for (uint32_t offset = 0; offset < sim::kSdSectorSize; ++offset) bytes.push_back(sim::SdSectorByte(first + s, offset));
  }
  return bytes;
}

}  // namespace korvane::testing
