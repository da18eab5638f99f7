// SPDX-License-Identifier: MIT
#include <windows.h>

#include "platform/win32/error_kinds.h"

namespace korvane {

namespace {
// Not in every SDK's winerror.h.
constexpr DWORD kErrorNoSuchDevice = 433;
constexpr DWORD kErrorDeviceRemoved = 1617;
}  // namespace

// After a surprise removal WinUSB's calls fail with one of several numbers,
// depending on the Windows version and on where the call was when the
// device left; a transfer pending then completes with its own. Each is
// the device gone, so that the command ends at once instead of trying
// again on a device that is not there.
IoError IoErrorOf(uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:        // 2: the device's file is gone
    case ERROR_NOT_READY:             // 21: STATUS_DEVICE_NOT_READY at completion
    case ERROR_BAD_COMMAND:           // 22: WinUSB's calls after a removal
    case ERROR_DEV_NOT_EXIST:         // 55: STATUS_DEVICE_DOES_NOT_EXIST at completion
    case kErrorNoSuchDevice:          // 433: Windows 10 after a removal; STATUS_NO_SUCH_DEVICE at completion
    case ERROR_DEVICE_NOT_CONNECTED:  // 1167: Windows 7 after a removal; STATUS_DEVICE_NOT_CONNECTED at completion
    case kErrorDeviceRemoved:         // 1617: STATUS_DEVICE_REMOVED at completion
      return IoError::DeviceGone;
    case ERROR_IO_PENDING:     // 997: the start of an overlapped transfer
    case ERROR_IO_INCOMPLETE:  // 996: a look at a transfer that is still running
      return IoError::Pending;
    case ERROR_NOACCESS:  // 998
      return IoError::BadBuffer;
    // 31: what a transfer on a halted endpoint fails with (USBD_STATUS_STALL_PID
    // becomes STATUS_UNSUCCESSFUL). A device that has gone gives it too; its
    // pipe reset then fails with one of the numbers above.
    case ERROR_GEN_FAILURE:
      return IoError::Stalled;
    default:  // 995 (an aborted transfer), 121 (a pipe time-out), ...
      return IoError::Other;
  }
}

}  // namespace korvane
