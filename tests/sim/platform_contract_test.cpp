// SPDX-License-Identifier: MIT
// The platform seam's contract on the simulated platform, on its real clock
// (the contract's waits take real time).
#include <filesystem>

#include "../support/platform_contract.h"
#include "sim_platform.h"

namespace korvane::sim {
namespace {

constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

class SimBackend {
 public:
  SimBackend() : platform_(ClockMode::Real) {
    platform_.SetExecutablePath(std::string(1, kSeparator) + "opt" + kSeparator + "korvane-host" + kSeparator +
                                ProgramName());
  }
  Platform& platform() { return platform_; }
  static std::string ProgramName() { return "host"; }
  static char Separator() { return kSeparator; }
  static std::vector<std::string> MissingDevicePaths() { return {"/sim/no-such-device", ""}; }
  // A query on a handle that no open produced gives DeviceGone, as one on a
  // device that has left.
  static constexpr bool kRefusalIsOther = false;

 private:
  SimPlatform platform_;
};

}  // namespace
}  // namespace korvane::sim

namespace korvane::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PlatformContract, sim::SimBackend);
}  // namespace korvane::testing
