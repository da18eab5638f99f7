// SPDX-License-Identifier: MIT
// Why no device was found: supported devices that are attached but that this
// program may not open. The library reports them as "no device"; the command
// looks for them itself, through the system's own device lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::cli {

enum class Refusal {
  AccessDenied,  // Linux: the device node's permissions
  InUse,         // Windows: another program holds the device open
};

struct AttachedDevice {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string location;  // "bus 1, port 2.3", or the Windows instance id
  std::string node;      // what is opened: /dev/bus/usb/BBB/DDD, the interface path
  std::string busPort{};   // Linux: "1-2.3", as the library's interface path "usb:1-2.3" names it
  std::string serial{};    // the serial number the system read, when it could
  std::string speed{};     // the link speed, "480 Mbit/s", when the system tells
};

// The system's record of the device the library knows by `interfacePath`:
// on Linux its "usb:<bus-port>", on Windows the interface path itself.
const AttachedDevice* AttachedByInterfacePath(const std::vector<AttachedDevice>& attached,
                                              const std::string& interfacePath);

struct RefusedDevice {
  AttachedDevice device;
  std::string kind;  // "logger (Mx family)" and the like
  Refusal refusal;
};

// How opening one node went: nothing when it opened (or failed for a
// reason that is not a refusal).
using OpenProbe = std::function<std::optional<Refusal>(const std::string& node)>;

// The supported devices among `attached` whose open is refused, in order.
std::vector<RefusedDevice> RefusedAmong(const std::vector<AttachedDevice>& attached, const OpenProbe& probe);

// The attached USB devices and the open test of this system. On Linux they
// are read under the directory KORVANE_SYSTEM_ROOT names (default "/"):
// <root>/sys/bus/usb/devices and <root>/dev/bus/usb.
std::vector<AttachedDevice> AttachedDevices();
std::optional<Refusal> ProbeOpen(const std::string& node);
std::vector<RefusedDevice> FindRefusedDevices();

#ifndef _WIN32
// The devices listed under <root>/sys/bus/usb/devices.
std::vector<AttachedDevice> AttachedDevicesUnder(const std::string& root);
#endif

// The text that says what was refused and how to fix it: a one-line reason
// and the lines of advice.
std::string RefusalReason(const std::vector<RefusedDevice>& refused);
std::vector<std::string> RefusalAdvice(const std::vector<RefusedDevice>& refused);

}  // namespace korvane::cli
