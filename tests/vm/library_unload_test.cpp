// SPDX-License-Identifier: MIT
// The process exit unloads the library: with nothing running it waits for
// nothing; with a firmware update running, the job is stopped and its worker
// ends (its log is complete) within a bounded time.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../support/case_names.h"
#include "library_fixture.h"

namespace korvane::vm {
namespace {

struct UnloadCase {
  const char* name;
  const char* mode;
  long long boundMs;  // the exit takes less
};

long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class Unload : public ::testing::TestWithParam<UnloadCase> {
 protected:
  void TearDown() override { gadget_.Stop(); }
  GadgetProcess gadget_;
};

TEST_P(Unload, ExitEndsTheLibraryInBoundedTime) {
  const UnloadCase& c = GetParam();
  const char* probe = std::getenv("KORVANE_UNLOAD_PROBE");
  if (probe == nullptr) GTEST_SKIP() << "KORVANE_UNLOAD_PROBE is not set";
  CloseDevice(0);  // the probe opens the device itself
  ASSERT_TRUE(gadget_.Start("gateway", ProductIdOf("gateway")));
  const std::string image = "/tmp/unload-image.bin";
  const std::string log = "/tmp/unload-update.log";
  {
    std::ofstream file(image, std::ios::binary);
    for (int i = 0; i < 8 * 1024 * 1024; ++i) file.put(static_cast<char>(i * 13 + 5));
  }
  unlink(log.c_str());

  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    execl(probe, probe, c.mode, image.c_str(), log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = read(output[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  close(output[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const long long ended = MonotonicMs();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << text;
  long long returned = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "returning %lld", &returned), 1) << text;
  std::printf("unload %s: exit took %lld ms\n", c.name, ended - returned);
  EXPECT_LT(ended - returned, c.boundMs);

  if (std::string(c.mode) == "update") {
    // The worker wrote its last line before the process ended.
    std::ifstream file(log, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string last = "Firmware update is not finished successfuly.\r\n";
    ASSERT_GE(written.size(), last.size()) << written;
    EXPECT_EQ(written.substr(written.size() - last.size()), last) << written;
  }
  unlink(image.c_str());
  unlink(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Exits, Unload,
    ::testing::Values(UnloadCase{.name = "Idle", .mode = "idle", .boundMs = 1000},
                      UnloadCase{.name = "UpdateRunning", .mode = "update", .boundMs = 3000}),
    korvane::testing::RowName());

// The host unloads the library with dlclose while an update worker waits
// for its device to restart: the library stays mapped, and the worker ends
// on its own instead of waking in unmapped code.
TEST(Dlclose, WhileTheWorkerWaitsForTheDeviceNothingCrashes) {
  const char* probe = std::getenv("KORVANE_DLCLOSE_PROBE");
  const char* library = std::getenv("KORVANE_LIBRARY_FILE");
  if (probe == nullptr || library == nullptr) GTEST_SKIP() << "KORVANE_DLCLOSE_PROBE or KORVANE_LIBRARY_FILE is not set";
  CloseDevice(0);
  GadgetProcess gadget;
  ASSERT_TRUE(gadget.Start("gateway", ProductIdOf("gateway"), {"--linger-ms", "4000"}));
  const std::string image = ScratchPath("dlclose-image.bin");
  const std::string log = ScratchPath("dlclose-update.log");
  {
    std::ofstream file(image, std::ios::binary);
    for (int i = 0; i < 200000; ++i) file.put(static_cast<char>(i * 7 + 1));
  }
  unlink(log.c_str());
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    execl(probe, probe, library, image.c_str(), log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = read(output[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  close(output[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the probe ended with signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("survived"), std::string::npos) << text;
  gadget.Stop();
  unlink(image.c_str());
  unlink(log.c_str());
}

}  // namespace
}  // namespace korvane::vm
