// libkorvane-sim: the library over simulated devices on the real clock.
// KORVANE_SIM names the devices ("logger", "gateway", "logger,gateway",
// "none"); one high-speed logger when it is not set.
#include <cstdio>
#include <cstdlib>

#include "device_catalog.h"
#include "sim_platform.h"

namespace korvane {

Platform& DefaultPlatform() {
  static sim::SimPlatform* bus = [] {
    auto* platform = new sim::SimPlatform(sim::ClockMode::Real);
    const char* devices = std::getenv("KORVANE_SIM");
    std::vector<std::string> unknown;
    sim::AttachCatalogDevices(*platform, devices != nullptr ? devices : "logger", &unknown);
    for (const std::string& name : unknown) {
      std::fprintf(stderr, "korvane-sim: unknown simulated device \"%s\" in KORVANE_SIM\n", name.c_str());
    }
    return platform;
  }();
  return *bus;
}

}  // namespace korvane
