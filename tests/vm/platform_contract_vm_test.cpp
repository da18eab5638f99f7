// SPDX-License-Identifier: MIT
// The seam's contract on the libusb backend over the kernel's own USB stack
// (the dummy host controller in the throwaway machine): the same backend as
// in the standalone and umockdev programs, here with a real usbfs below it.
#include <string>
#include <vector>

#include "../support/platform_contract.h"
#include "platform/platform.h"

namespace korvane::testing {
namespace {

class KernelUsbBackend {
 public:
  Platform& platform() { return DefaultPlatform(); }
  static std::string ProgramName() { return "korvane_vm_libusb_backend_vm_test"; }
  static char Separator() { return '/'; }
  // Bus 250 is far beyond what the machine's controllers number.
  static std::vector<std::string> MissingDevicePaths() { return {"usb:250-9.9.9", "usb:", ""}; }
  static constexpr bool kRefusalIsOther = true;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(KernelUsb, PlatformContract, KernelUsbBackend);

}  // namespace korvane::testing
