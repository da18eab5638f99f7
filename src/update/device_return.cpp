#include "update/device_return.h"

#include <algorithm>

#include "core/device_table.h"
#include "usb/connection.h"
#include "usb/device_discovery.h"
#include "platform/platform.h"

namespace korvane {

bool SendAfterRestart(uint8_t deviceType, StatusCode (*send)()) {
  Platform& platform = CurrentPlatform();
  CloseSlot0();
  const uint64_t start = platform.MonotonicMs();
  bool listed = false;
  for (;;) {
    ScanDevices();
    if (DeviceOpen()) {
      RefreshDeviceList();
      listed = true;
      if (Slot0().deviceType != deviceType) return false;
      if (send() == StatusCode::Success) return true;
      CloseSlot0();
    }
    const uint64_t waited = platform.MonotonicMs() - start;
    if (waited >= kDeviceReturnWaitMs || platform.ShuttingDown()) break;
    platform.Sleep(static_cast<uint32_t>(std::min<uint64_t>(kDeviceReturnRescanMs, kDeviceReturnWaitMs - waited)));
  }
  // Whoever registered for the list learns that the device is gone.
  if (!listed) RefreshDeviceList();
  return false;
}

}  // namespace korvane
