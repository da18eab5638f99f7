// SPDX-License-Identifier: MIT
// The seam's contract on the libusb backend with the system's USB behind
// umockdev's emulation (the same backend as in the standalone program, here
// with an emulated bus instead of the machine's own).
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/platform_contract.h"

namespace korvane::testing {
namespace {

class UsbfsBackend {
 public:
  Platform& platform() { return DefaultPlatform(); }
  static std::string ProgramName() { return "korvane_umockdev_packet_tests"; }
  static char Separator() { return '/'; }
  static std::vector<std::string> MissingDevicePaths() { return {"usb:250-9.9.9", "usb:", ""}; }
  static constexpr bool kRefusalIsOther = true;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Usbfs, PlatformContract, UsbfsBackend);

}  // namespace korvane::testing
