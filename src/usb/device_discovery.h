// SPDX-License-Identifier: MIT
// Finding the supported devices and opening them into free slots.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/device_table.h"
#include "usb/connection.h"

namespace korvane {

inline constexpr uint16_t kVendorId = 0x16D0;
inline constexpr uint8_t kNoSlot = 255;

// The type named by the first 21 characters of a device instance id
// ("USB\VID_16D0&PID_0D97..."), compared case-sensitively; None otherwise.
DeviceType DeviceTypeFromInstanceId(std::string_view instanceId);

// A present device of a supported type whose path fits a slot.
struct SupportedPresentDevice {
  DeviceType type;
  PresentDevice present;
};
// The devices a scan tries, in the system's order.
std::vector<SupportedPresentDevice> SupportedPresentDevices();

// Opens every supported present device that the selection admits and whose
// path no slot of `table` holds yet.
void ScanDevices(DeviceTable& table);

// True while the system lists a device under `interfacePath`.
bool DeviceListed(const char* interfacePath);
void OpenDevice(DeviceTable& table, DeviceType type, const char* path);
// The lowest free slot, or kNoSlot when every slot is open or one already
// holds `path`.
uint8_t FindFreeSlot(const DeviceTable& table, const char* path);
// Refreshes the library's device list after a scan, listing the device of
// `listed` (slot 0); 1 and nothing else while an update job is held,
// otherwise the number of entries (0 or 1).
uint8_t RescanDeviceList(LibraryState& library, const DeviceSlot& listed, JobHold hold);
// The re-scan without the held-job test, for the update worker's epilogue.
uint8_t RefreshDeviceList(LibraryState& library, const DeviceSlot& listed);

}  // namespace korvane
