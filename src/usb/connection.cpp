// SPDX-License-Identifier: MIT
#include "usb/connection.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/library_values.h"
#include "usb/device_discovery.h"

namespace korvane {

uint8_t DeviceIsReady(JobHold hold) {
  // While a job is held its worker owns the device table: it closes slot 0
  // and scans for the restarted device itself.
  if (!DeviceOpen() && hold == JobHold::Held) return 0;
  if (!DeviceOpen()) ScanDevices();
  uint8_t endpointCount = 0;
  if (DeviceOpen()) {
    Platform& platform = CurrentPlatform();
    uint8_t speed = 0;
    const bool speedKnown = Succeeded(platform.QueryDeviceSpeed(Slot0().usbHandle, &speed));
    highSpeed = (speedKnown && speed == kHighSpeed) ? 1 : 0;
    uint8_t descriptor[9] = {};
    if (speedKnown &&
        Succeeded(platform.QueryInterfaceSettings(Slot0().usbHandle, 0, descriptor))) {
      endpointCount = descriptor[4];
    }
  }
  // The worker of a held job has transfers on the open handles: they are
  // not freed under it.
  if (endpointCount == 0 && hold == JobHold::Free) ResetDeviceTable();
  return endpointCount;
}

StatusCode GetConnected(DeviceListEntry* record, JobHold hold) {
  if (DeviceIsReady(hold) == 0) return StatusCode::NoDevice;
  const DeviceSlot& slot = Slot0();
  // Written byte by byte: the record is packed and may sit anywhere.
  auto* bytes = reinterpret_cast<uint8_t*>(record);
  bytes[0] = slot.deviceType;
  PutLe32(bytes + 1, static_cast<uint32_t>(slot.fileHandle));
  std::memcpy(bytes + 5, slot.identity, kIdentitySize);
  return StatusCode::Success;
}

void CloseDevice(JobHold hold) {
  if (hold == JobHold::Held) return;
  CloseSlot0();
}

void CloseSlot0() {
  DeviceSlot& slot = Slot0();
  Platform& platform = CurrentPlatform();
  if (IsValidHandle(slot.usbHandle)) platform.UsbFree(slot.usbHandle);
  slot.usbHandle = UsbHandle::Invalid;
  if (IsValidHandle(slot.fileHandle)) platform.CloseFile(slot.fileHandle);
  slot.fileHandle = FileHandle::Invalid;
  std::memset(slot.devicePath, 0, kDevicePathSize);
}

}  // namespace korvane
