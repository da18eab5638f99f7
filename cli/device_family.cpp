// SPDX-License-Identifier: MIT
#include "device_family.h"

#include <cctype>

#include "korvane.h"

namespace korvane::cli {

// Maps device type codes to display names and command families, and cuts the serial number and USB
// ID out of an instance id by position.
std::string KindOf(uint8_t deviceType) {
  switch (deviceType) {
    case KORVANE_DEVICE_GATEWAY: return "gateway (Zent family)";
    case KORVANE_DEVICE_TYPE2: return "logger (Mx family)";
    case KORVANE_DEVICE_TYPE3: return "device of type 3";
    case KORVANE_DEVICE_TYPE5: return "device of type 5";
    default: return "none";
  }
}

std::string FamilyOf(uint8_t deviceType) {
  switch (deviceType) {
    case KORVANE_DEVICE_GATEWAY: return "Zent";
    case KORVANE_DEVICE_TYPE2: return "Mx";
    default: return "";
  }
}

std::string SerialOfInstanceId(const std::string& instanceId) {
  const std::size_t slash = instanceId.find_last_of('\\');
  // An id ending in "\SIM1" gives "SIM1"; one without a backslash gives an empty string.
  return slash == std::string::npos ? "" : instanceId.substr(slash + 1);
}

std::string UsbIdOfInstanceId(const std::string& instanceId) {
  // The vendor digits start at 8 and the product digits at 17, so 21 characters are the least that
  // hold both.
  if (instanceId.size() < 21) return "";
  std::string id = instanceId.substr(8, 4) + ":" + instanceId.substr(17, 4);
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

}  // namespace korvane::cli
