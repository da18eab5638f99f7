// SPDX-License-Identifier: MIT
#include "update/device_return.h"

#include <algorithm>

#include "core/device_table.h"
#include "usb/connection.h"
#include "usb/device_discovery.h"
#include "platform/platform.h"

namespace korvane {

namespace {

bool GatewayFamily(uint8_t type) {
  return type == static_cast<uint8_t>(DeviceType::Gateway) || type == static_cast<uint8_t>(DeviceType::Type5);
}

// A bootloader may come back under another product id of its family.
bool SameFamily(uint8_t a, uint8_t b) { return GatewayFamily(a) == GatewayFamily(b); }

// A request sent while the device still lingers would reach the one that is
// leaving; so the worker first sees it go. One that never goes is given up
// on after the bound.
void WaitUntilSlotHasLeft(Platform& platform, const DeviceSlot& slot) {
  if (!SlotIsOpen(slot)) return;
  const uint64_t start = platform.MonotonicMs();
  for (;;) {
    if (!DeviceListed(slot.devicePath)) return;
    const uint64_t waited = platform.MonotonicMs() - start;
    if (waited >= kDeviceLeaveWaitMs || platform.ShuttingDown()) return;
    platform.Sleep(static_cast<uint32_t>(std::min<uint64_t>(kDeviceLeavePollMs, kDeviceLeaveWaitMs - waited)));
  }
}

}  // namespace

bool SendAfterRestart(LibraryState& library, DeviceSlot& slot, uint8_t deviceType, StatusCode (*send)(DeviceSlot&)) {
  Platform& platform = CurrentPlatform();
  WaitUntilSlotHasLeft(platform, slot);
  CloseSlot(slot);
  const uint64_t start = platform.MonotonicMs();
  bool listed = false;
  for (;;) {
    ScanDevices(library.deviceTable);
    if (SlotIsOpen(slot)) {
      RefreshDeviceList(library, slot);
      listed = true;
      if (!SameFamily(slot.deviceType, deviceType)) return false;
      if (send(slot) == StatusCode::Success) return true;
      CloseSlot(slot);
    }
    const uint64_t waited = platform.MonotonicMs() - start;
    if (waited >= kDeviceReturnWaitMs || platform.ShuttingDown()) break;
    platform.Sleep(static_cast<uint32_t>(std::min<uint64_t>(kDeviceReturnRescanMs, kDeviceReturnWaitMs - waited)));
  }
  // Whoever registered for the list learns that the device is gone.
  if (!listed) RefreshDeviceList(library, slot);
  return false;
}

}  // namespace korvane
