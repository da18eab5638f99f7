// SPDX-License-Identifier: MIT
#include "usb/connection.h"

#include <cstring>

#include "core/byte_order.h"
#include "usb/device_discovery.h"

namespace korvane {

uint8_t DeviceIsReady(LibraryState& library, DeviceSlot& slot, JobHold hold) {
  // While a job is held its worker owns the device table: it closes slot 0
  // and scans for the restarted device itself.
  if (!SlotIsOpen(slot) && hold == JobHold::Held) return 0;
  if (!SlotIsOpen(slot)) ScanDevices(library.deviceTable);
  uint8_t endpointCount = 0;
  if (SlotIsOpen(slot)) {
    Platform& platform = CurrentPlatform();
    uint8_t speed = 0;
    const bool speedKnown = Succeeded(platform.QueryDeviceSpeed(slot.usbHandle, &speed));
    library.highSpeed = (speedKnown && speed == kHighSpeed) ? 1 : 0;
    uint8_t descriptor[9] = {};
    if (speedKnown &&
        Succeeded(platform.QueryInterfaceSettings(slot.usbHandle, 0, descriptor))) {
      endpointCount = descriptor[4];
    }
  }
  // The worker of a held job has transfers on the open handles: they are
  // not freed under it.
  if (endpointCount == 0 && hold == JobHold::Free) library.ResetDeviceTable();
  return endpointCount;
}

StatusCode GetConnected(LibraryState& library, DeviceSlot& slot, DeviceListEntry* record, JobHold hold) {
  if (DeviceIsReady(library, slot, hold) == 0) return StatusCode::NoDevice;
  // Written byte by byte: the record is packed and may sit anywhere.
  auto* bytes = reinterpret_cast<uint8_t*>(record);
  bytes[0] = slot.deviceType;
  PutLe32(bytes + 1, static_cast<uint32_t>(slot.fileHandle));
  std::memcpy(bytes + 5, slot.identity, kIdentitySize);
  return StatusCode::Success;
}

void CloseDevice(DeviceSlot& slot, JobHold hold) {
  if (hold == JobHold::Held) return;
  CloseSlot(slot);
}

void CloseSlot(DeviceSlot& slot) {
  Platform& platform = CurrentPlatform();
  if (IsValidHandle(slot.usbHandle)) platform.UsbFree(slot.usbHandle);
  slot.usbHandle = UsbHandle::Invalid;
  if (IsValidHandle(slot.fileHandle)) platform.CloseFile(slot.fileHandle);
  slot.fileHandle = FileHandle::Invalid;
  std::memset(slot.devicePath, 0, kDevicePathSize);
}

}  // namespace korvane
