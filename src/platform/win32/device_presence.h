// SPDX-License-Identifier: MIT
// Whether the device behind a WinUSB handle is still on the bus, asked of
// the configuration manager, so that no request reaches the device. WinUSB
// answers its speed and interface queries from what it learnt when the
// handle was made, also once the device has gone; and a device plugged in
// again keeps its instance id but is a new physical device object, which
// the old handles do not reach.
#pragma once

#include <windows.h>
// windows.h maps CreateEvent to CreateEventA/W; the seam has its own.
#undef CreateEvent

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvane {

class DevicePresence {
 public:
  // The instance ids of a scan's devices, by interface path.
  void Listed(const std::vector<PresentDevice>& devices);
  // The device node at `path` as it is now (read before the path is
  // opened: a device that changes in between then looks gone, never the
  // other way round); Opened ties it to the file that was opened.
  struct Node {
    std::string instanceId;
    std::string objectName;  // "\Device\USBPDO-7"; "" when the system did not say
  };
  std::optional<Node> NodeAt(const char* path);
  void Opened(FileHandle file, const Node& node);
  void Closed(FileHandle file);
  void Initialized(FileHandle file, UsbHandle usb);
  void Freed(UsbHandle usb);

  // False when the device node of `usb` is no longer present and started,
  // or is present as another physical device object. True for a handle
  // whose node is not known (opened on a path no scan listed).
  bool StillPresent(UsbHandle usb);

 private:
  class Locked;
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::map<std::string, std::string> instanceIds_;  // by interface path
  std::map<std::intptr_t, Node> byFile_;
  std::map<std::intptr_t, Node> byUsb_;
};

}  // namespace korvane
