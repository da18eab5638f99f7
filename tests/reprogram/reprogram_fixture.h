// SPDX-License-Identifier: MIT
// A logger on the simulated bus, files in the test's temporary folder, and
// frames as the device expects them, built here byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/library_access.h"
#include "mx_logger.h"
#include "mx_wire.h"
#include "support/sim_fixture.h"
#include "support/test_files.h"

namespace korvane::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kImageSize = 524288;

// Request pipe 0x02, response pipe 0x82.
inline constexpr uint8_t kOut = 0x02;
inline constexpr uint8_t kIn = 0x82;

inline Bytes Frame(uint8_t sequence, uint8_t code, const Bytes& payload) {
  return sim::MxFrame(sequence, code, payload);
}

inline void AppendLe16(Bytes& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendLe32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A block frame of `length` bytes of `image` at `offset`.
inline Bytes BlockFrame(uint8_t sequence, uint8_t code, const Bytes& image, uint32_t offset, uint32_t length) {
  Bytes payload;
  AppendLe32(payload, offset);
  AppendLe16(payload, length);
  payload.insert(payload.end(), image.begin() + offset, image.begin() + offset + length);
  return Frame(sequence, code, payload);
}

inline uint16_t Sum16(const Bytes& bytes) {
  uint64_t total = 0;
  for (uint8_t byte : bytes) total += byte;
  return static_cast<uint16_t>(total % 65536);
}

inline Bytes EndFrame(uint8_t sequence, uint8_t code, uint16_t sum) {
  Bytes payload;
  AppendLe16(payload, sum);
  return Frame(sequence, code, payload);
}

// Bytes whose values differ from block to block.
inline Bytes Pattern(size_t size, uint8_t seed = 1) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed + i / 251) & 0xFF);
  return bytes;
}

class ReprogramFixture : public SimFixture {
 protected:
  // Opens a logger at the given speed into slot 0.
  void OpenLogger(uint8_t speed = kHighSpeed) {
    logger = std::make_shared<sim::MxLogger>();
    device = Attach(kLoggerProductId, logger, speed);
    OpenSlot0();
  }

  static std::string TempPath(const std::string& name) { return testing::TestFilePath(name); }

  static std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = TempPath(name);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  template <class F>
  auto Logger(F&& f) {
    return logger->WithState([&](sim::MxLogger::State& state) { return f(state.reprogram); });
  }

  std::shared_ptr<sim::MxLogger> logger;
  sim::DeviceId device = 0;
};

}  // namespace korvane::testing
