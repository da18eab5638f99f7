// SPDX-License-Identifier: MIT
// libkorvane-sim as an application meets it: the simulated gateway on the
// real clock, transfers taking their link time. Queries, a log file, then a
// firmware update, through the public header only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../support/firmware_version.h"
#include "../support/update_progress.h"
#include "../support/case_names.h"
#include "korvane.h"

namespace {

using korvane::testing::ProgressRecorder;

enum class Query { Descriptor, Version, Configuration, LogFile };

struct Sequence {
  const char* name;
  std::vector<Query> queries;
};

void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

class SimLibraryRealClock : public ::testing::TestWithParam<Sequence> {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("korvane-sim-real-clock-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               GetParam().name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string PathOf(const char* name) const { return (folder_ / name).string(); }

  // A start is refused with 1 while a job is held and, once it is not, with
  // 3 for an image that does not exist: the job's end, seen from outside.
  bool WaitForJobEnd(std::chrono::seconds bound) {
    const std::string missing = PathOf("no-such-image.bin");
    const std::string log = PathOf("probe.log");
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (UpdateFirmware(missing.c_str(), log.c_str()) == KORVANE_IMAGE_UNREADABLE) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path folder_;
};

TEST_P(SimLibraryRealClock, GatewayUpdateAfterQueriesSucceeds) {
  ASSERT_EQ(DeviceIsReady(), 4);
  for (const Query query : GetParam().queries) {
    uint8_t info[32];
    char version[14];
    uint8_t configuration[26];
    switch (query) {
      case Query::Descriptor:
        ASSERT_EQ(ZentGetDescriptorInfo(0, info), KORVANE_SUCCESS);
        break;
      case Query::Version:
        ASSERT_EQ(GetFirmwareVersion(version), KORVANE_SUCCESS);
        break;
      case Query::Configuration:
        ASSERT_EQ(GetConfigurationInfo(configuration), KORVANE_SUCCESS);
        break;
      case Query::LogFile:
        ASSERT_EQ(ZentGetFirstLogFile(0, 40000, PathOf("log.bin").c_str()), KORVANE_SUCCESS);
        break;
    }
  }
  const std::string image = PathOf("image.bin");
  const std::string log = PathOf("update.log");
  {
    std::ofstream file(image, std::ios::binary);
    for (int i = 0; i < 100000; ++i) file.put(static_cast<char>(i * 7 + 3));
  }
  ProgressRecorder::Start();
  ASSERT_EQ(UpdateFirmware(image.c_str(), log.c_str()), KORVANE_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(std::chrono::seconds(60)));
  ReflashStatusCallBack(nullptr);

  EXPECT_EQ(ProgressRecorder::Values(), korvane::testing::kGatewayUpdateProgress);
  std::ifstream file(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("100000 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("Firmware update is finished successfully."), std::string::npos) << text;
  // The worker left the restarted device open, ready for the next command.
  EXPECT_TRUE(korvane::testing::ReportsAFirmwareVersion());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SimLibraryRealClock,
    ::testing::Values(
        Sequence{"DescriptorVersionConfigurationLogFile",
                 {Query::Descriptor, Query::Version, Query::Configuration, Query::LogFile}},
        Sequence{"VersionConfigurationLogFile", {Query::Version, Query::Configuration, Query::LogFile}},
        Sequence{"UpdateAlone", {}}),
    korvane::testing::RowName());

// The configuration log goes to the "logs" folder beside the program that
// loaded the library, as with the real backends.
TEST(SimLibraryConfigurationLog, LandsInTheLogsFolderBesideTheProgram) {
  const std::filesystem::path logs = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "logs";
  const bool created = std::filesystem::create_directory(logs);
  const std::filesystem::path log = logs / "Configuration.log";
  std::filesystem::remove(log);
  ASSERT_NE(DeviceIsReady(), 0);
  const std::vector<uint8_t> data(100, 0x5A);
  EXPECT_EQ(SendPontixConfiguration(0, static_cast<uint32_t>(data.size()), data.data()), KORVANE_SUCCESS);
  std::ifstream file(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Korvane Gateway re-configuration started at "), std::string::npos) << log;
  EXPECT_NE(text.find("Succesfully sent 100 bytes    "), std::string::npos) << text;
  std::filesystem::remove(log);
  if (created) std::filesystem::remove(logs);
}

}  // namespace
