// SPDX-License-Identifier: MIT
// The logger's firmware reflash and configuration transfer through the
// Win32 backend, on the pipes directly: the image is accepted block by
// block and the configuration comes back byte for byte.
#include "device_path_fixture.h"

namespace korvane::windows {
namespace {

class Reprogram : public DevicePath {
 protected:
  void SetUp() override {
    DevicePath::SetUp();
    Attach("logger");
  }
};

TEST_F(Reprogram, ReflashSendsTheWholeImage) {
  const auto path = File("firmware.bin");
  WriteFileBytes(path, Pattern(100000, 1));
  const auto before = Counters().transfersStarted;
  ASSERT_EQ(MxReflashFile(path.string().c_str(), 0), 0);
  // A start, 205 blocks of 490 bytes (a high-speed link) with their
  // acknowledgements, and an end: every one a transfer.
  EXPECT_GE(Counters().transfersStarted - before, 2 * 205);
}

class Configuration : public Reprogram, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(Configuration, ComesBackByteForByte) {
  const auto path = File("configuration.bin");
  const auto back = File("configuration-back.bin");
  const std::vector<uint8_t> configuration = Pattern(GetParam(), 7);
  WriteFileBytes(path, configuration);
  uint16_t deviceSum = 0;
  ASSERT_EQ(MxReconfigureFile(path.string().c_str(), &deviceSum), 0);
  uint32_t sum = 0;
  for (uint8_t byte : configuration) sum += byte;
  EXPECT_EQ(deviceSum, static_cast<uint16_t>(sum));
  ASSERT_EQ(MxConfigFileData(back.string().c_str()), 0);
  EXPECT_TRUE(ReadFileBytes(back) == configuration);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Configuration, ::testing::Values(1, 490, 20000));

}  // namespace
}  // namespace korvane::windows
