#include "context.h"

#include "device_access.h"

namespace korvane::cli {

bool Context::Connect() {
  if (api.DeviceIsReady() != 0) return true;
  NoDevice("no device", KORVANE_NO_DEVICE);
  return false;
}

int Context::NoDevice(const std::string& what, StatusCode status) const {
  const std::vector<RefusedDevice> refused = simulated ? std::vector<RefusedDevice>{} : FindRefusedDevices();
  if (refused.empty()) return Failure(what, status, json);
  auto devices = nlohmann::ordered_json::array();
  for (const RefusedDevice& entry : refused) {
    devices.push_back({{"kind", entry.kind},
                       {"location", entry.device.location},
                       {"vendor_id", entry.device.vendorId},
                       {"product_id", entry.device.productId},
                       {"node", entry.device.node},
                       {"refused", entry.refusal == Refusal::InUse ? "in use by another program" : "access denied"}});
  }
  const std::vector<std::string> advice = RefusalAdvice(refused);
  std::string remedy;
  for (const std::string& line : advice) remedy += (remedy.empty() ? "" : "\n") + line;
  return Failure(what, RefusalReason(refused), advice,
                 {{"status", status}, {"refused_devices", devices}, {"remedy", remedy}}, json);
}

int Context::Check(const std::string& what, StatusCode status) const {
  if (status == KORVANE_NO_DEVICE) return NoDevice(what, status);
  return status == KORVANE_SUCCESS ? 0 : Failure(what, status, json);
}

}  // namespace korvane::cli
