#include "update/device_return.h"

#include <algorithm>

#include "core/device_table.h"
#include "usb/connection.h"
#include "usb/device_discovery.h"
#include "usb/platform.h"

namespace korvane {

bool ReopenAfterRestart(uint8_t deviceType) {
  Platform& platform = CurrentPlatform();
  CloseSlot0();
  const uint64_t start = platform.MonotonicMs();
  for (;;) {
    ScanDevices();
    if (DeviceOpen()) break;
    const uint64_t waited = platform.MonotonicMs() - start;
    if (waited >= kDeviceReturnWaitMs) break;
    platform.Sleep(static_cast<uint32_t>(std::min<uint64_t>(kDeviceReturnRescanMs, kDeviceReturnWaitMs - waited)));
  }
  RefreshDeviceList();
  return DeviceOpen() && Slot0().deviceType == deviceType;
}

}  // namespace korvane
