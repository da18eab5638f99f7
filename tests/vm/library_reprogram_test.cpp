// SPDX-License-Identifier: MIT
// The logger's firmware reflash and configuration transfer over the kernel's
// USB stack: block frames of the size the link speed calls for, and a
// configuration that comes back byte for byte.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "library_fixture.h"

namespace korvane::vm {
namespace {

std::vector<uint8_t> Pattern(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class LibraryReprogram : public LibraryOnGadget {
 protected:
  void SetUp() override {
    unlink(trace_.c_str());
    Serve("logger", {"--trace", trace_});
  }
  void TearDown() override {
    LibraryOnGadget::TearDown();
    unlink(trace_.c_str());
  }
  const std::string trace_ = ScratchPath("gadget-trace.txt");
};

// The whole 524,288-byte image goes in blocks of 490 bytes on a high-speed
// link (frames of 502 bytes, one packet each) and of 42 on a full-speed one
// (frames of 54): DeviceIsReady's speed query set the library's flag.
TEST_F(LibraryReprogram, ReflashSendsTheImageInBlocksForTheLinkSpeed) {
  const std::string path = ScratchPath("firmware.bin");
  WriteFile(path, Pattern(100000, 1));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(MxReflashFile(path.c_str(), 0), 0);
  const double seconds = SecondsSince(start);
  std::vector<std::size_t> expected = {14};
  if (HighSpeedLink()) {
    expected.insert(expected.end(), 1069, 502);
    expected.push_back(478 + 12);
  } else {
    expected.insert(expected.end(), 12483, 54);
    expected.push_back(2 + 12);
  }
  expected.push_back(8);
  const std::vector<std::size_t> traced = TracedOutLengths(trace_, 0x02);
  EXPECT_EQ(traced.size(), expected.size());
  EXPECT_TRUE(traced == expected) << "frame lengths differ";
  std::printf("[ reflash  ] %s speed: %zu frames in %.2f s\n", LinkSpeed().c_str(), traced.size(), seconds);
  unlink(path.c_str());
}

class LibraryConfiguration : public LibraryReprogram, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LibraryConfiguration, ComesBackByteForByte) {
  const std::string path = ScratchPath("configuration.bin");
  const std::string back = ScratchPath("configuration-back.bin");
  const std::vector<uint8_t> configuration = Pattern(GetParam(), 7);
  WriteFile(path, configuration);
  uint16_t deviceSum = 0;
  ASSERT_EQ(MxReconfigureFile(path.c_str(), &deviceSum), 0);
  uint32_t sum = 0;
  for (uint8_t byte : configuration) sum += byte;
  EXPECT_EQ(deviceSum, static_cast<uint16_t>(sum));  // the device's own sum of what it received
  ASSERT_EQ(MxConfigFileData(back.c_str()), 0);
  EXPECT_TRUE(ReadFile(back) == configuration);
  unlink(path.c_str());
  unlink(back.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sizes, LibraryConfiguration, ::testing::Values(1, 490, 4096, 20000),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                           return "Bytes" + std::to_string(row.param);
                         });

// An answer that comes after its command gave up is still on its way when
// the reflash starts: the acknowledgements are not taken from it, and the
// commands after the reflash read their own answers.
TEST_F(LibraryOnGadget, ALateAnswerBeforeAReflashShiftsNothing) {
  Serve("logger", {"--late-first-answer-ms", "4500"});
  uint8_t serial[128] = {};
  ASSERT_EQ(MxGetSerialNumber(serial), 6);
  const std::string path = ScratchPath("late-firmware.bin");
  WriteFile(path, Pattern(5000, 3));
  ASSERT_EQ(MxReflashFile(path.c_str(), 0), 0);
  int wrongClock = 0;
  int wrongVersion = 0;
  for (int i = 0; i < 40; ++i) {
    uint32_t time = 0;
    if (MxGetDateTime(&time) != 0 || std::llabs(static_cast<long long>(time) - static_cast<long long>(std::time(nullptr))) > 2) {
      ++wrongClock;
    }
    uint16_t major = 0;
    uint8_t minor = 0, build = 0, variant = 0;
    if (MxGetFirmwareVersion(&major, &minor, &build, &variant) != 0 || major != 0x0312) ++wrongVersion;
  }
  EXPECT_EQ(wrongClock, 0);
  EXPECT_EQ(wrongVersion, 0);
  unlink(path.c_str());
}

}  // namespace
}  // namespace korvane::vm
