// SPDX-License-Identifier: MIT
#include "vm_devices.h"

#include <cstdlib>

#include "device_catalog.h"

namespace korvane::vm {

// Builds the named device from the simulated catalog and parses the four hex digits after "PID_"
// in its instance id: PID_0D7C gives 0x0D7C.
uint16_t ProductIdOf(const std::string& name) {
  sim::CatalogDevice device;
  if (!sim::MakeCatalogDevice(name, 0, &device)) return 0;
  const std::string& id = device.config.instanceId;  // "USB\VID_16D0&PID_0D7C\..."
  const std::size_t at = id.find("PID_");
  if (at == std::string::npos || id.size() < at + 8) return 0;
  return static_cast<uint16_t>(std::strtoul(id.substr(at + 4, 4).c_str(), nullptr, 16));
}

// A catalog device whose instance id yields no product id counts as absent too.
bool CatalogHas(const std::string& name) { return ProductIdOf(name) != 0; }

}  // namespace korvane::vm
