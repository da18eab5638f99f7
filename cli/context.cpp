// SPDX-License-Identifier: MIT
#include "context.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "device_access.h"
#include "device_family.h"

namespace korvane::cli {

namespace {

// Asks for the count first, then fetches that many entries. The list can change between the two
// calls: if 3 were counted and 5 are then reported, 3 are kept; if 2 are reported, the unused
// entry is dropped.
std::vector<KorvanePresentDevice> PresentDevices(const LibraryApi& api) {
  uint32_t count = 0;
  api.KorvaneListPresentDevices(nullptr, 0, &count);
  std::vector<KorvanePresentDevice> devices(count);
  api.KorvaneListPresentDevices(devices.data(), count, &count);
  devices.resize(std::min<std::size_t>(count, devices.size()));
  return devices;
}

// Connect compares this text with the result of FamilyOf, so the spelling must match. Family::Any
// would come out as Zent, but Connect returns before using it.
const char* FamilyName(Family family) { return family == Family::Mx ? "Mx" : "Zent"; }
const char* FamilyDevices(Family family) { return family == Family::Mx ? "loggers" : "gateways"; }

}  // namespace

// Prints its own failure, so a caller just stops when it gets false. Only a device known to belong
// to the other family is turned away; one whose type has no known family is let through.
bool Context::Connect(Family family) {
  if (api.DeviceIsReady() == 0) {
    NoDevice("no device", KORVANE_NO_DEVICE);
    return false;
  }
  if (family == Family::Any) return true;
  DeviceListEntry record{};
  if (api.GetConnected(&record) != KORVANE_SUCCESS) return true;  // the command itself tells
  const std::string deviceFamily = FamilyOf(record.deviceType);
  if (deviceFamily.empty() || deviceFamily == FamilyName(family)) return true;
  Failure("wrong device", std::string("this command is for ") + FamilyDevices(family) + " (" + FamilyName(family) +
                              " family), but the device is " + OpenDeviceName(),
          {}, {{"device_type", record.deviceType}, {"family", deviceFamily}}, json);
  return false;
}

// Describes the first listed device marked open and falls back to a general phrase, so the result
// can go straight into a sentence.
std::string Context::OpenDeviceName() const {
  for (const KorvanePresentDevice& present : PresentDevices(api)) {
    if (present.open == 0) continue;
    const std::string serial = SerialOfInstanceId(present.instanceId);
    return "the " + KindOf(present.deviceType) + (serial.empty() ? "" : " " + serial);
  }
  return "the device";
}

// Looks for the most helpful explanation in order: a selection that matches none of the attached
// devices, then devices that the system refuses to open, then the plain status. A selection with
// nothing attached falls through to the later two.
int Context::NoDevice(const std::string& what, StatusCode status) const {
  if (!device.empty()) {
    // A selection that names no device: say which ones there are.
    std::vector<std::string> present;
    for (const KorvanePresentDevice& entry : PresentDevices(api)) {
      present.push_back(KindOf(entry.deviceType) + " " + SerialOfInstanceId(entry.instanceId) + " (" +
                        entry.interfacePath + ")");
    }
    if (!present.empty()) {
      std::vector<std::string> lines{"attached:"};
      for (const std::string& line : present) lines.push_back("  " + line);
      return Failure(what, "no supported device matches --device " + device, lines,
                     {{"status", status}, {"device", device}, {"attached", present}}, json);
    }
  }
  // A simulated run does not search the real machine, whose devices have no bearing on it.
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
  // The line break goes between entries only, so two pieces of advice become one string without a
  // leading or trailing break.
  for (const std::string& line : advice) remedy += (remedy.empty() ? "" : "\n") + line;
  return Failure(what, RefusalReason(refused), advice,
                 {{"status", status}, {"refused_devices", devices}, {"remedy", remedy}}, json);
}

// A missing device gets the longer diagnosis of NoDevice, whichever command met it.
int Context::Check(const std::string& what, StatusCode status) const {
  if (status == KORVANE_NO_DEVICE) return NoDevice(what, status);
  return status == KORVANE_SUCCESS ? 0 : Failure(what, status, json);
}

// Returns 0 to go ahead. The question goes to stderr, which keeps it out of the command's output,
// and both stdin and stderr must be terminals, so a script without --yes is refused instead of
// left waiting.
int Context::Confirm(const std::string& what, const std::string& question) const {
  if (yes) return 0;
  if (!IsTerminal(stdin) || !IsTerminal(stderr)) {
    return UsageError(what, question + ": no terminal to ask on; give --yes to go ahead", json);
  }
  std::cerr << question << "? [y/N] " << std::flush;
  std::string answer;
  // At end of input the answer stays empty, which counts as a no.
  std::getline(std::cin, answer);
  if (answer == "y" || answer == "Y" || answer == "yes") return 0;
  return Failure(what, "not confirmed; nothing was sent", json);
}

}  // namespace korvane::cli
