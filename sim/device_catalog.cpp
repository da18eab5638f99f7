// SPDX-License-Identifier: MIT
#include "device_catalog.h"

#include <sstream>

#include "logger_bootloader.h"
#include "mx_logger.h"
#include "scripted_model.h"
#include "zent_gateway.h"

namespace korvane::sim {

namespace {

// Turns a comma-separated list of names into simulated devices on a bus. AttachCatalogDevices
// splits the list and strips the speed suffix, then MakeCatalogDevice fills in a bus configuration
// and a new model for the name. The suffix decides the final speed just before both go to the bus.
// The index counts attached devices only and feeds the serial and path, so "logger,bogus,gateway"
// yields SIM1 and SIM2.
constexpr uint16_t kLoggerProductId = 0x0D7C;
constexpr uint16_t kGatewayProductId = 0x0D97;

// The catalog's logger holds a configuration, as a logger in use does.
std::shared_ptr<MxLogger> LoggerInService() {
  auto logger = std::make_shared<MxLogger>();
  logger->WithState([](MxLogger::State& state) {
    std::vector<uint8_t>& configuration = state.reprogram.configuration;
    configuration.resize(1200);
    // A fixed pattern that runs 7, 38, 69 and so on. The cast wraps it at 256, so byte 9 is 286 -
    // 256 = 30.
    for (std::size_t i = 0; i < configuration.size(); ++i) configuration[i] = static_cast<uint8_t>(i * 31 + 7);
    for (std::size_t i = 0; i < state.reprogram.configGuid.size(); ++i) {
      state.reprogram.configGuid[i] = static_cast<uint8_t>(0xA0 + i);
    }
  });
  return logger;
}

DeviceConfig ConfigFor(uint16_t productId, int index, uint8_t speed) {
  const std::string serial = "SIM" + std::to_string(index + 1);
  DeviceConfig config;
  config.instanceId = InstanceIdFor(productId, serial);
  config.interfacePath = "\\\\?\\usb#vid_16d0&pid_" + std::to_string(productId) + "#" + serial +
                         "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  config.speed = speed;
  return config;
}

}  // namespace

bool MakeCatalogDevice(const std::string& name, int index, CatalogDevice* device) {
  if (name == "logger") {
    device->config = ConfigFor(kLoggerProductId, index, kHighSpeed);
    device->model = LoggerInService();
    return true;
  }
  if (name == "logger-bootloader") {
    device->config = ConfigFor(kLoggerProductId, index, kHighSpeed);
    device->model = std::make_shared<LoggerBootloader>();
    return true;
  }
  if (name == "gateway") {
    device->config = ConfigFor(kGatewayProductId, index, kHighSpeed);
    device->model = std::make_shared<ZentGateway>(ZentGateway::Variant::Gateway);
    return true;
  }
  return false;
}

void AttachCatalogDevices(SimPlatform& bus, const std::string& list, std::vector<std::string>* unknown) {
  std::stringstream names(list);
  std::string name;
  int index = 0;
  while (std::getline(names, name, ',')) {
    // Empty pieces, as in "logger,,gateway", and a plain "none" attach nothing and are not
    // reported as unknown.
    if (name.empty() || name == "none") continue;
    // "logger:full" puts the device on a full-speed link (high speed otherwise).
    const std::size_t colon = name.find(':');
    const std::string speed = colon == std::string::npos ? "high" : name.substr(colon + 1);
    // Without a colon the position is npos, and substr then keeps the whole name.
    name = name.substr(0, colon);
    CatalogDevice device;
    // The speed is tested first, so an unknown suffix builds no model and takes the same path as
    // an unknown name.
    if ((speed == "high" || speed == "full") && MakeCatalogDevice(name, index, &device)) {
      device.config.speed = speed == "full" ? kFullSpeed : kHighSpeed;
      bus.Attach(device.config, device.model);
      ++index;
    } else if (unknown != nullptr) {
      unknown->push_back(name);
    }
  }
}

}  // namespace korvane::sim
