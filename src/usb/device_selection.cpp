// SPDX-License-Identifier: MIT
#include "usb/device_selection.h"

#include <cctype>
#include <mutex>

namespace korvane {

namespace {

// Read by the update worker's re-scans as well as the caller's thread.
std::mutex selectionMutex;
std::string selection;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The serial number is the instance id's last part: "USB\VID_16D0&PID_0D97\<serial>".
std::string_view SerialOf(std::string_view instanceId) {
  const std::size_t slash = instanceId.find_last_of('\\');
  return slash == std::string_view::npos ? std::string_view{} : instanceId.substr(slash + 1);
}

}  // namespace

void SelectDevice(std::string selector) {
  std::lock_guard lock(selectionMutex);
  selection = std::move(selector);
}

bool SelectionAdmits(std::string_view instanceId, std::string_view interfacePath) {
  std::lock_guard lock(selectionMutex);
  if (selection.empty() || interfacePath == selection) return true;
  // The Linux interface path is "usb:<bus>-<ports>"; its bus-port alone names it too.
  if (interfacePath.size() == selection.size() + 4 && interfacePath.substr(0, 4) == "usb:" &&
      interfacePath.substr(4) == selection) {
    return true;
  }
  const std::string_view serial = SerialOf(instanceId);
  return !serial.empty() && EqualIgnoringCase(serial, selection);
}

}  // namespace korvane
