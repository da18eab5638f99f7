// SPDX-License-Identifier: MIT
// Windows: the present USB devices as the device-setup service lists them,
// and an open of their interface path as the library makes it.
#include <windows.h>
// windows.h first
#include <initguid.h>
#include <setupapi.h>
#include <usbiodef.h>

#include <cstdlib>
#include <vector>

#include "device_access.h"

namespace korvane::cli {

namespace {

// "USB\VID_xxxx&PID_xxxx..." gives the two ids.
bool ParseInstanceId(const std::string& id, uint16_t* vendor, uint16_t* product) {
  if (id.size() < 21 || id.compare(0, 8, "USB\\VID_") != 0 || id.compare(12, 5, "&PID_") != 0) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(id.substr(8, 4).c_str(), &end, 16);
  if (*end != 0) return false;
  const unsigned long p = std::strtoul(id.substr(17, 4).c_str(), &end, 16);
  if (*end != 0) return false;
  *vendor = static_cast<uint16_t>(v);
  *product = static_cast<uint16_t>(p);
  return true;
}

}  // namespace

std::vector<AttachedDevice> AttachedDevices() {
  std::vector<AttachedDevice> devices;
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return devices;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
    char id[260] = {};
    if (!SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr)) continue;
    AttachedDevice device;
    if (!ParseInstanceId(id, &device.vendorId, &device.productId)) continue;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, &info, &GUID_DEVINTERFACE_USB_DEVICE, 0, &interfaceData)) continue;
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<char> detailBytes(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBytes.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, size, nullptr, nullptr)) continue;
    device.location = id;
    device.node = detail->DevicePath;
    devices.push_back(device);
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
}

const AttachedDevice* AttachedByInterfacePath(const std::vector<AttachedDevice>& attached,
                                              const std::string& interfacePath) {
  // Windows spells the same path in either case.
  for (const AttachedDevice& device : attached) {
    if (device.node.size() == interfacePath.size() &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, device.node.c_str(), -1, interfacePath.c_str(), -1) ==
            CSTR_EQUAL) {
      return &device;
    }
  }
  return nullptr;
}

std::optional<Refusal> ProbeOpen(const std::string& node) {
  // The library's own open: read and write, shared, overlapped. WinUSB lets
  // one program at a time have the device; a second open is denied.
  HANDLE file = CreateFileA(node.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return std::nullopt;
  }
  if (GetLastError() == ERROR_ACCESS_DENIED) return Refusal::InUse;
  return std::nullopt;
}

// ERROR_ACCESS_DENIED: another program holds the device, or a service,
// another driver or a security setting keeps this one out.
std::vector<std::string> RefusalAdvice(const std::vector<RefusedDevice>&) {
  return {"Windows lets one program at a time open the device: close the other program that uses it",
          "(another korvane, the vendor's tool, a script), then try again.",
          "If none does, check in Device Manager that the device uses the WinUSB driver, that no service",
          "or other driver has claimed it, and that no security software or device-access policy blocks it."};
}

}  // namespace korvane::cli
