// SPDX-License-Identifier: MIT
// The length-prefixed family through the Win32 backend: version and
// configuration information, log records and the first log file checked
// byte for byte.
#include <cstring>

#include "../../support/firmware_version.h"
#include "device_path_fixture.h"
#include "zent_gateway.h"

namespace korvane::windows {
namespace {

using sim::ZentGateway;

// Compares what the gateway calls return with the device model's own data. This function builds a
// new ZentGateway and returns its initial state by value, so the result outlives the local model.
// The first test takes its expected values from that state, the download test takes them from
// LogFileByte, and the configuration test checks only the returned status. SetUp attaches a
// gateway before each test.
ZentGateway::State FreshGatewayState() {
  ZentGateway gateway;
  return gateway.WithState([](ZentGateway::State& state) { return state; });
}

class Zent : public DevicePath {
 protected:
  void SetUp() override {
    DevicePath::SetUp();
    Attach("gateway");
  }
};

TEST_F(Zent, ReadsTheVersionAndConfigurationInformation) {
  const ZentGateway::State state = FreshGatewayState();
  EXPECT_TRUE(korvane::testing::ReportsGatewayFirmwareVersion(state.information.firmwareVersion.data()));
  uint8_t info[26] = {};
  ASSERT_EQ(GetConfigurationInfo(info), 0);
  EXPECT_EQ(0, std::memcmp(info, state.information.configuration.data(), sizeof info));
  uint16_t counts[2] = {};
  ASSERT_EQ(ZentGetLogCount(&counts[0], &counts[1]), 0);
  // Four bytes cover both 16-bit counts in one comparison.
  EXPECT_EQ(0, std::memcmp(counts, state.logs.counts.data(), 4));
}

TEST_F(Zent, DownloadsTheFirstLogFileByteForByte) {
  const auto path = File("first-log-file.bin");
  // 50152 bytes: three runs of 16384 and a shorter one of 1000, so the size is no multiple of
  // 16384.
  const uint32_t size = 3 * 16384 + 1000;
  ASSERT_EQ(ZentGetFirstLogFile(5, size, path.string().c_str()), 0);
  const std::vector<uint8_t> data = ReadFileBytes(path);
  ASSERT_EQ(data.size(), size);
  for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(data[i], ZentGateway::LogFileByte(5, i)) << "byte " << i;
}

TEST_F(Zent, TheGatewayTakesItsConfiguration) {
  const std::vector<uint8_t> configuration = Pattern(40000, 11);
  EXPECT_EQ(SendPontixConfiguration(0, static_cast<uint32_t>(configuration.size()), configuration.data()), 0);
}

}  // namespace
}  // namespace korvane::windows
