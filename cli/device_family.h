// SPDX-License-Identifier: MIT
// The device types of the library by kind and command family.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::cli {

// "gateway (Zent family)", "logger (Mx family)", "device of type 3".
std::string KindOf(uint8_t deviceType);
// "Zent", "Mx", or "" for a type of no known family.
std::string FamilyOf(uint8_t deviceType);
// The serial number in an instance id: its last part.
std::string SerialOfInstanceId(const std::string& instanceId);
// "16d0:0d7c" from "USB\VID_16D0&PID_0D7C...", as lsusb writes it.
std::string UsbIdOfInstanceId(const std::string& instanceId);

}  // namespace korvane::cli
