// SPDX-License-Identifier: MIT
// Sending a gateway its configuration: the blocks, the refusals, the log
// beside the executable.
#include <filesystem>
#include <string>
#include <vector>

#include "../support/pipe_ids.h"
#include "core/device_table.h"
#include "korvane.h"
#include "support/case_names.h"
#include "update/gateway_configuration.h"
#include "update/update_fixture.h"

namespace korvane::testing {
namespace {

// Builds the request the library is expected to send, so tests can compare whole messages. The
// length field counts the entire request: 2 length bytes, command, subcommand, data and 2 checksum
// bytes, hence data plus 6. Both 16-bit fields go low byte first.
std::vector<uint8_t> ConfigurationRequest(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& data) {
  const std::size_t length = data.size() + 6;
  std::vector<uint8_t> request;
  request.reserve(length);
  request.push_back(static_cast<uint8_t>(length));
  request.push_back(static_cast<uint8_t>(length >> 8));
  request.push_back(command);
  request.push_back(subCommand);
  request.insert(request.end(), data.begin(), data.end());
  // The sum starts at offset 2, so it covers command, subcommand and data but not the length
  // field. It must be taken before its own two bytes are appended.
  const uint16_t sum = Sum16(request, 2, request.size());
  request.push_back(static_cast<uint8_t>(sum));
  request.push_back(static_cast<uint8_t>(sum >> 8));
  return request;
}

// Low byte first: 20000 is 0x4E20 and becomes 20 4E 00 00.
std::vector<uint8_t> SizeBytes(uint32_t size) {
  return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
          static_cast<uint8_t>(size >> 24)};
}

class UpdateConfiguration : public UpdateFixture {
 protected:
  // The log's place is derived from the executable's path, so the path points into the test's own
  // folder. The logs folder has to be made here because the library does not create it; without it
  // a transfer runs unlogged.
  void SetUp() override {
    UpdateFixture::SetUp();
    bus.SetExecutablePath((Folder() / "bin" / "host").string());
    std::filesystem::create_directories(Folder() / "bin" / "logs");
  }
  std::filesystem::path ConfigurationLog() { return Folder() / "bin" / "logs" / "Configuration.log"; }
  // Keeps the bytes and the start time for later comparison. The time is read just before the
  // call, so it matches the log only while the bus clock stays within the same second. With size 0
  // the data pointer may be null.
  int Send(uint32_t size) {
    data = ImageBytes(size);
    timeText = TimeTextNow();
    return SendPontixConfiguration(0x12345678, size, data.data());
  }
  // Call it after Send(), which sets timeText. No separator is added after the time, so the line
  // end there has to come from the time text itself.
  std::string Head(uint32_t size) {
    return Banner() + "Korvane Gateway re-configuration started at " + timeText + "Configuration size " +
           std::to_string(size) + " ";
  }
  std::vector<std::vector<uint8_t>> Requests() { return bus.Writes(kRequestPipe); }

  std::vector<uint8_t> data;
  std::string timeText;
};

// Each length is that of a whole request, 6 bytes more than the data it carries: a full block of
// 16384 holds 16378 bytes of configuration.
struct ConfigurationSize {
  const char* name;
  uint32_t size;
  std::vector<std::size_t> blockLengths;  // request lengths after the prepare
};
KORVANE_PRINT_ROW_AS_NAME(ConfigurationSize)

class UpdateConfigurationSizes : public UpdateConfiguration, public ::testing::WithParamInterface<ConfigurationSize> {};

// Walks the sent requests with a running offset into the data, so a skipped, repeated or reordered
// block shows up as a mismatch.
TEST_P(UpdateConfigurationSizes, BlocksRequestsAndLog) {
  const ConfigurationSize& c = GetParam();
  auto gateway = OpenGateway(true);
  ASSERT_EQ(Send(c.size), 0);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1 + c.blockLengths.size());
  EXPECT_EQ(requests[0], ConfigurationRequest(0x10, 0x12, SizeBytes(c.size))) << "no preamble, 10 bytes";
  std::size_t offset = 0;
  for (std::size_t i = 0; i < c.blockLengths.size(); ++i) {
    const std::size_t count = c.blockLengths[i] - 6;
    // The braces hold two iterators and build a vector of that range, not a list of two values.
    EXPECT_EQ(requests[1 + i], ConfigurationRequest(0x12, 0x02, {data.begin() + offset, data.begin() + offset + count}));
    offset += count;
  }
  // The blocks joined by the device model must give back the input; for the empty configuration
  // both sides are empty.
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.configuration; }), data);
  // The log is compared in full, trailing spaces included. The success text has no line end of its
  // own; the next run's banner begins with one.
  EXPECT_EQ(ReadText(ConfigurationLog()), Head(c.size) + "  preparation - OK\r\n" + "Succesfully sent " +
                                              std::to_string(c.size) + " bytes    ");
}

// The sizes sit around the block limit. Exactly 16378 bytes must not bring an empty second block,
// and size 0 sends the prepare alone. Three full blocks plus 5 bytes end with a request of 5 + 6 =
// 11.
INSTANTIATE_TEST_SUITE_P(
    UpdateConfigurationTable, UpdateConfigurationSizes,
    ::testing::Values(ConfigurationSize{.name = "Empty", .size = 0, .blockLengths = {}},
                      ConfigurationSize{.name = "OneFullBlock", .size = 16378, .blockLengths = {16384}},
                      // The last block: 3,622 bytes, length field 3,628 (2C 0E).
                      ConfigurationSize{.name = "TwoBlocks", .size = 20000, .blockLengths = {16384, 3628}},
                      ConfigurationSize{.name = "OneByte", .size = 1, .blockLengths = {7}},
                      ConfigurationSize{.name = "FourBlocks", .size = 3 * 16378 + 5, .blockLengths = {16384, 16384, 16384, 11}}),
    korvane::testing::RowName());

// Checks literal bytes, so a mistake in ConfigurationRequest() cannot hide here. A full request is
// 16384 = 0x4000, sent as 00 40; the last is 20000 - 16378 + 6 = 3628 = 0x0E2C, sent as 2C 0E.
TEST_F(UpdateConfiguration, LastBlockLengthField) {
  OpenGateway(true);
  ASSERT_EQ(Send(20000), 0);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1][0], 0x00);
  EXPECT_EQ(requests[1][1], 0x40);
  EXPECT_EQ(requests[2][0], 0x2C);
  EXPECT_EQ(requests[2][1], 0x0E);
  // 20,000 = 0x4E20: 10 12 20 4E 00 00 sum to 0x90.
  EXPECT_EQ(requests[0], (std::vector<uint8_t>{0x0A, 0x00, 0x10, 0x12, 0x20, 0x4E, 0x00, 0x00, 0x90, 0x00}));
}

TEST_F(UpdateConfiguration, RefusedSecondBlockEndsTheTransfer) {
  auto gateway = OpenGateway(true);
  // The model counts blocks from 0 while the log counts from 1, so index 1 is logged as "Block 2".
  gateway->WithState([](auto& s) { s.bootloader.refuseConfigurationBlock = 1; });
  EXPECT_EQ(Send(3 * 16378 + 100), 6);
  EXPECT_EQ(Requests().size(), 3u) << "prepare and two blocks; the third and the last not sent";
  EXPECT_EQ(ReadText(ConfigurationLog()),
            Head(3 * 16378 + 100) + "  preparation - OK\r\n" + "Block 2 bytes    16384  CRC - Failed\r\n");
}

TEST_F(UpdateConfiguration, RefusedLastBlockIsLoggedWithItsSize) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.refuseConfigurationBlock = 1; });
  EXPECT_EQ(Send(20000), 6);
  // A refused last block is logged with its data bytes, 3622, whereas a refused full block is
  // logged as 16384, its whole request length.
  EXPECT_EQ(ReadText(ConfigurationLog()),
            Head(20000) + "  preparation - OK\r\n" + "Block 2 bytes    3622  CRC - Failed\r\n");
}

TEST_F(UpdateConfiguration, RefusedPrepareSendsNoBlock) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.refuseConfigurationPrepare = true; });
  EXPECT_EQ(Send(20000), 6);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(ReadText(ConfigurationLog()), Head(20000) + "  preparation - Failed\r\n");
}

// With no slot opened the result and the log are the same as for a refused prepare.
TEST_F(UpdateConfiguration, NoDeviceIs6AndLogsTheFailedPreparation) {
  EXPECT_EQ(Send(100), 6);
  EXPECT_EQ(ReadText(ConfigurationLog()), Head(100) + "  preparation - Failed\r\n");
}

TEST_F(UpdateConfiguration, WithoutLogsFolderTheTransferRunsUnlogged) {
  auto gateway = OpenGateway(true);
  std::filesystem::remove_all(Folder() / "bin" / "logs");
  EXPECT_EQ(Send(20000), 0);
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(Folder() / "bin" / "logs")) << "the folder is not created";
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.configuration; }), data);
}

// The two runs give identical text only because both start within the same second of the bus
// clock.
TEST_F(UpdateConfiguration, LogIsAppended) {
  OpenGateway(true);
  ASSERT_EQ(Send(10), 0);
  const std::string first = ReadText(ConfigurationLog());
  ASSERT_EQ(Send(10), 0);
  EXPECT_EQ(ReadText(ConfigurationLog()), first + first);
}

// 16378 * 65536 = 1073348608 still fits 32 bits, so the block count is what overflows. The buffer
// holds only 4 bytes, so the refusal has to come before the data is read.
TEST_F(UpdateConfiguration, SizeBeyondTheBlockCountIs6BeforeAnythingIsSent) {
  OpenGateway(true);
  const uint8_t few[4] = {};
  // 65,536 full blocks do not fit the 16-bit count.
  EXPECT_EQ(SendPontixConfiguration(0, 16378u * 65536u, few), 6);
  EXPECT_EQ(SendPontixConfiguration(0, 0xFFFFFFFFu, few), 6);
  EXPECT_TRUE(Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(ConfigurationLog()));
}

TEST_F(UpdateConfiguration, HeldJobIs1AndNothingIsSentOrLogged) {
  OpenGateway(true);
  const auto image = WriteImage(40000).string();
  std::vector<int> results;
  std::size_t requestsBefore = 0;
  std::size_t requestsAfter = 0;
  // The call is made from inside the firmware update's progress callback, while that job is held.
  // Earlier update requests are already on the pipe, so the counts before and after are compared
  // instead of expecting none.
  OnProgress([&](int percent) {
    if (percent != 33) return;
    requestsBefore = bus.Writes(kRequestPipe).size();
    const uint8_t bytes[3] = {1, 2, 3};
    results.push_back(SendPontixConfiguration(0, sizeof bytes, bytes));
    requestsAfter = bus.Writes(kRequestPipe).size();
  });
  ASSERT_EQ(UpdateFirmware(image.c_str(), LogPath().string().c_str()), 0);
  // The worker must have ended before the captured results are read. A single 1 in them also shows
  // that 33 percent was reported exactly once.
  WaitForJob();
  EXPECT_EQ(results, (std::vector<int>{1}));
  EXPECT_EQ(requestsAfter, requestsBefore);
  EXPECT_FALSE(std::filesystem::exists(ConfigurationLog()));
}

struct NameCase {
  const char* name;
  std::string executable;
  char separator;
  std::string logName;
};
KORVANE_PRINT_ROW_AS_NAME(NameCase)

class UpdateConfigurationLogName : public UpdateFixture, public ::testing::WithParamInterface<NameCase> {};

// The name is cut after the last separator and the logs path appended; without a separator or a
// path it becomes relative. The separator comes from the simulated platform, so Windows paths can
// be tested on any host.
TEST_P(UpdateConfigurationLogName, BesideTheExecutable) {
  bus.SetExecutablePath(GetParam().executable);
  bus.SetPathSeparator(GetParam().separator);
  char name[kConfigurationLogNameSize];
  ASSERT_TRUE(ConfigurationLogName(name));
  EXPECT_EQ(std::string(name), GetParam().logName);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateConfigurationNames, UpdateConfigurationLogName,
    ::testing::Values(
        NameCase{.name = "UnixPath",
                 .executable = "/opt/host/bin/host",
                 .separator = '/',
                 .logName = "/opt/host/bin/logs/Configuration.log"},
        NameCase{.name = "WindowsPath",
                 .executable = "C:\\Apps\\Host\\host.exe",
                 .separator = '\\',
                 .logName = "C:\\Apps\\Host\\logs\\Configuration.log"},
        NameCase{.name = "BareName", .executable = "host.exe", .separator = '\\', .logName = "logs\\Configuration.log"},
        NameCase{.name = "NoPath", .executable = "", .separator = '/', .logName = "logs/Configuration.log"}),
    korvane::testing::RowName());

TEST_F(UpdateConfiguration, OverlongExecutablePathRunsUnlogged) {
  OpenGateway(true);
  const std::string separator(1, bus.PathSeparator());
  // The folder part is 992 characters and the appended log path 22, so the name would need 1014
  // characters plus its terminator.
  bus.SetExecutablePath(separator + std::string(990, 'x') + separator + "host");
  char name[kConfigurationLogNameSize];
  EXPECT_FALSE(ConfigurationLogName(name));
  EXPECT_EQ(Send(100), 0);
}

TEST_F(UpdateConfiguration, HostOutOfMemoryRunsUnlogged) {
  OpenGateway(true);
  // Set after the gateway is open, so only the log name and the transfer meet the shortage.
  bus.SetOutOfMemory(true);
  char name[kConfigurationLogNameSize];
  EXPECT_FALSE(ConfigurationLogName(name));
  data = ImageBytes(100);
  EXPECT_EQ(SendPontixConfiguration(0x12345678, 100, data.data()), 0);
  // The prepare and one block of 106 bytes.
  EXPECT_EQ(Requests().size(), 2u) << "the transfer still ran";
}

}  // namespace
}  // namespace korvane::testing
