// SPDX-License-Identifier: MIT
#include "usb/device_discovery.h"

#include <cstring>
#include <vector>

#include "usb/device_selection.h"

namespace korvane {

namespace {

// Turns the system's list of present devices into open slots and a one-entry device list. A scan
// keeps the devices whose instance id matches the table below and whose path fits a slot, asks the
// selection about each, and opens the admitted ones into free slots. The list refresh scans first
// and then reports the slot it was given, so a device opened by that scan is already in the list
// the callback receives.
struct SupportedDevice {
  const char* instanceIdPrefix;
  DeviceType type;
};

constexpr SupportedDevice kSupportedDevices[] = {
    {"USB\\VID_16D0&PID_07C2", DeviceType::Type3},
    {"USB\\VID_16D0&PID_0D7C", DeviceType::Type2},
    {"USB\\VID_16D0&PID_0D97", DeviceType::Gateway},
    {"USB\\VID_16D0&PID_0F14", DeviceType::Type5},
};
// Length of each prefix above: 4 for "USB\", 8 for the VID part, 1 for "&" and 8 for the PID part.
// An entry of another length would never match, since exactly this many characters are compared
// with the whole prefix.
constexpr std::size_t kInstanceIdPrefixLength = 21;
// Instance ids are read into 260 characters, the terminator included.
constexpr std::size_t kInstanceIdLimit = 259;

// A host out of memory finds no device: no exception may leave the library.
std::vector<PresentDevice> PresentDevicesOrNone() {
  try {
    return CurrentPlatform().PresentDevices();
  } catch (...) {
    return {};
  }
}

}  // namespace

DeviceType DeviceTypeFromInstanceId(std::string_view instanceId) {
  instanceId = instanceId.substr(0, kInstanceIdLimit);
  if (instanceId.size() < kInstanceIdPrefixLength) return DeviceType::None;
  for (const SupportedDevice& device : kSupportedDevices) {
    if (instanceId.substr(0, kInstanceIdPrefixLength) == device.instanceIdPrefix) return device.type;
  }
  return DeviceType::None;
}

// The path is looked for in every slot before a free one is chosen; otherwise a device open in
// slot 1 would be opened again into a free slot 0.
uint8_t FindFreeSlot(const DeviceTable& table, const char* path) {
  for (const DeviceSlot& slot : table.slots) {
    if (std::strcmp(slot.devicePath, path) == 0) return kNoSlot;
  }
  for (uint8_t i = 0; i < kSlotCount; ++i) {
    if (!SlotIsOpen(table.slots[i])) return i;
  }
  return kNoSlot;
}

void OpenDevice(DeviceTable& table, DeviceType type, const char* path) {
  const uint8_t index = FindFreeSlot(table, path);
  if (index == kNoSlot) return;
  Platform& platform = CurrentPlatform();
  const FileHandle file = platform.OpenDeviceFile(path);
  if (!IsValidHandle(file)) return;
  UsbHandle usb = UsbHandle::Invalid;
  if (!Succeeded(platform.UsbInitialize(file, &usb))) {
    platform.CloseFile(file);
    return;
  }
  uint8_t speed = 0;
  uint8_t descriptor[9] = {};
  // The answers themselves are dropped: a device that cannot give both is not kept. Up to here the
  // table is untouched, so a failure only has to release the two handles, the USB one first.
  if (!Succeeded(platform.QueryDeviceSpeed(usb, &speed)) ||
      !Succeeded(platform.QueryInterfaceSettings(usb, 0, descriptor))) {
    platform.UsbFree(usb);
    platform.CloseFile(file);
    return;
  }
  DeviceSlot& slot = table.slots[index];
  slot.deviceType = static_cast<uint8_t>(type);
  slot.fileHandle = file;
  slot.usbHandle = usb;
  if (table.openCount < 9) ++table.openCount;
  // The copy has no bound of its own: the path must be shorter than kDevicePathSize, which
  // SupportedPresentDevices ensures for a scan.
  std::strcpy(slot.devicePath, path);
  slot.outPipe = kRequestPipe;
  slot.inPipe = kResponsePipe;
  slot.outPipe2 = kSecondOutPipe;
  slot.inPipe2 = kDataPipe;
}

std::vector<SupportedPresentDevice> SupportedPresentDevices() {
  std::vector<SupportedPresentDevice> supported;
  for (PresentDevice& device : PresentDevicesOrNone()) {
    const DeviceType type = DeviceTypeFromInstanceId(device.instanceId);
    if (type == DeviceType::None || device.interfacePath.empty()) continue;
    // A longer path would not fit the slot; it is never cut short, since
    // two devices could then look alike.
    if (device.interfacePath.size() >= kDevicePathSize) continue;
    supported.push_back({type, std::move(device)});
  }
  return supported;
}

void ScanDevices(DeviceTable& table) {
  for (const SupportedPresentDevice& device : SupportedPresentDevices()) {
    if (!SelectionAdmits(device.present.instanceId, device.present.interfacePath)) continue;
    OpenDevice(table, device.type, device.present.interfacePath.c_str());
  }
}

bool DeviceListed(const char* interfacePath) {
  for (const PresentDevice& device : PresentDevicesOrNone()) {
    if (device.interfacePath == interfacePath) return true;
  }
  return false;
}

uint8_t RescanDeviceList(LibraryState& library, const DeviceSlot& listed, JobHold hold) {
  if (hold == JobHold::Held) return 1;
  return RefreshDeviceList(library, listed);
}

uint8_t RefreshDeviceList(LibraryState& library, const DeviceSlot& listed) {
  DeviceList& deviceList = library.deviceList;
  // Clears the previous entry, so when the slot is not open the callback still runs and sees a
  // count of 0.
  std::memset(&deviceList, 0, sizeof deviceList);
  ScanDevices(library.deviceTable);
  const DeviceSlot& slot = listed;
  if (SlotIsOpen(slot)) {
    DeviceListEntry& entry = deviceList.entries[0];
    entry.deviceType = slot.deviceType;
    entry.id = 0;
    std::memcpy(entry.identity, slot.identity, kIdentitySize);
    deviceList.count = 1;
  }
  // Loaded once, so the pointer tested is the one called even if the callback is removed
  // meanwhile.
  if (KorvaneDeviceListCallback callback = library.deviceListCallback.load()) callback(&deviceList);
  return deviceList.count;
}

}  // namespace korvane
