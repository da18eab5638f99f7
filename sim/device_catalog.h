// SPDX-License-Identifier: MIT
// The simulated devices by name, as KORVANE_SIM and the tools name them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim_platform.h"

namespace korvane::sim {

struct CatalogDevice {
  DeviceConfig config;
  std::shared_ptr<DeviceModel> model;
};

// "logger", "logger-bootloader", "gateway", ... : the device's bus configuration and its model;
// false for a name the catalog does not know. `index` makes paths unique.
bool MakeCatalogDevice(const std::string& name, int index, CatalogDevice* device);

// Attaches the devices of a comma-separated list ("logger,gateway", "none";
// a ":full" suffix puts a device on a full-speed link).
// Unknown names are skipped and returned in `unknown`.
void AttachCatalogDevices(SimPlatform& bus, const std::string& list, std::vector<std::string>* unknown);

}  // namespace korvane::sim
