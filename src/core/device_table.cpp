// SPDX-License-Identifier: MIT
#include "core/device_table.h"

#include <cstring>

namespace korvane {

namespace {

// A slot left open (its device stopped answering) gives its handles back
// before it is marked free, so nothing leaks.
void ReleaseSlotHandles(const DeviceSlot& slot) {
  if (IsValidHandle(slot.usbHandle)) CurrentPlatform().UsbFree(slot.usbHandle);
  if (IsValidHandle(slot.fileHandle)) CurrentPlatform().CloseFile(slot.fileHandle);
}

}  // namespace

void ResetDeviceTable() {
  for (const DeviceSlot& slot : deviceTable.slots) ReleaseSlotHandles(slot);
  std::memset(&deviceTable, 0, sizeof deviceTable);
  std::memset(&deviceList, 0, sizeof deviceList);
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& slot = deviceTable.slots[i];
    slot.buffer = &exchangeBuffers[i];
    slot.usbHandle = UsbHandle::Invalid;
    slot.fileHandle = FileHandle::Invalid;
  }
}

void ClearExchangeAreas() {
  std::memset(Buffer0().request, 0, kExchangeAreaSize / 2);
  std::memset(Buffer0().response, 0, kExchangeAreaSize / 2);
}

}  // namespace korvane
