// SPDX-License-Identifier: MIT
#include "device_commands.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <memory>
#include <vector>

#include "device_access.h"
#include "device_family.h"

namespace korvane::cli {

namespace {

// Implements the commands that list devices, read their information and change their clock or
// settings. AddDeviceCommands registers them with the parser, whose callbacks only store an
// action; the device is touched when that action runs. Apart from the listing, a command connects
// first, stops at the first failed library call with its exit code, and prints its report only at
// the end. Commands that write also check their values before connecting and ask for confirmation
// before sending. The listing instead asks the library for its devices and joins each with the
// system's own record.
nlohmann::ordered_json DeviceJson(const KorvanePresentDevice& device, const AttachedDevice* system) {
  const std::string serial = system != nullptr && !system->serial.empty() ? system->serial
                                                                           : SerialOfInstanceId(device.instanceId);
  const std::string family = FamilyOf(device.deviceType);
  // A type without a family is written as JSON null, not as an empty string. Without a system
  // record the location, bus port and speed are empty strings, so the keys are the same for every
  // device.
  nlohmann::ordered_json json = {{"kind", KindOf(device.deviceType)},
                                 {"family", family.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(family)},
                                 {"device_type", device.deviceType},
                                 {"usb_id", UsbIdOfInstanceId(device.instanceId)},
                                 {"serial", serial},
                                 {"location", system != nullptr ? system->location : ""},
                                 {"bus_port", system != nullptr ? system->busPort : ""},
                                 {"speed", system != nullptr ? system->speed : ""},
                                 {"interface_path", device.interfacePath},
                                 {"selected", device.admitted != 0},
                                 {"opened", device.open != 0}};
  return json;
}

// One line per device; "*" marks the one the library opened.
std::string DeviceTable(const nlohmann::ordered_json& devices) {
  std::string table = "    kind                   USB ID     serial        location            speed        interface path\n";
  for (const auto& device : devices) {
    char line[600];
    // The row is read back from the JSON that DeviceJson built, so a key renamed or given another
    // type there must be changed here too; a get of the wrong type throws. The column widths
    // follow the header line above.
    std::snprintf(line, sizeof line, "  %s %-22s %-10s %-13s %-19s %-12s %s%s\n", device["opened"].get<bool>() ? "*" : " ",
                  device["kind"].get<std::string>().c_str(), device["usb_id"].get<std::string>().c_str(),
                  device["serial"].get<std::string>().c_str(), device["location"].get<std::string>().c_str(),
                  device["speed"].get<std::string>().empty() ? "-" : device["speed"].get<std::string>().c_str(),
                  device["interface_path"].get<std::string>().c_str(),
                  device["selected"].get<bool>() ? "" : " (not selected)");
    table += line;
  }
  return table;
}

int List(Context& c) {
  DeviceListEntry record;
  // This comes before the listing so that a missing device ends in NoDevice, which can explain a
  // refused open.
  const StatusCode status = c.api.GetConnected(&record);
  if (status != KORVANE_SUCCESS) return c.NoDevice("no supported device found", status);
  uint32_t count = 0;
  // The first call passes no buffer and only obtains the count; the second fills a vector of that
  // size.
  c.api.KorvaneListPresentDevices(nullptr, 0, &count);
  std::vector<KorvanePresentDevice> present(count);
  c.api.KorvaneListPresentDevices(present.data(), count, &count);
  // Devices can come or go between the two calls. If 2 were counted and 1 is reported now, the
  // vector shrinks to 1; if 3 are reported, it stays at the 2 there was room for.
  present.resize(std::min<std::size_t>(count, present.size()));
  // A simulated device has no counterpart on the real USB bus, so the system is not asked and each
  // lookup below finds nothing.
  const std::vector<AttachedDevice> attached = c.simulated ? std::vector<AttachedDevice>{} : AttachedDevices();
  auto devices = nlohmann::ordered_json::array();
  for (const KorvanePresentDevice& device : present) {
    devices.push_back(DeviceJson(device, AttachedByInterfacePath(attached, device.interfacePath)));
  }
  Report report;
  report.Number("device_type", record.deviceType);
  report.Text("kind", KindOf(record.deviceType));
  report.Number("handle", record.id);
  report.Text("identity", Hex(record.identity, sizeof record.identity));
  // The same list is given twice, as JSON and as a text table, and c.json is passed to Print to
  // choose the form.
  report.Value("devices", devices, DeviceTable(devices) + "  (* the device the library opened)\n");
  report.Print(c.json);
  return 0;
}

int Info(Context& c) {
  if (!c.Connect(Family::Mx)) return 1;
  Report report;
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  // Check returns 0 on success, so the body runs only on failure and passes the exit code on. The
  // reads below follow the same pattern, and one failure leaves the whole report unprinted.
  if (int failed = c.Check("firmware version", c.api.MxGetFirmwareVersion(&major, &minor, &build, &variant))) {
    return failed;
  }
  char version[32];
  std::snprintf(version, sizeof version, "%u.%u.%u.%u", major, minor, build, variant);
  report.Text("firmware_version", version);

  uint8_t serial[128] = {};
  if (int failed = c.Check("serial number", c.api.MxGetSerialNumber(serial))) return failed;
  report.DeviceText("serial_number", serial, sizeof serial);

  uint8_t info1 = 0;
  uint32_t info2 = 0;
  if (int failed = c.Check("logger information", c.api.MxGetTavricInfo(&info1, &info2))) return failed;
  report.Value("logger_information", {info1, info2},
             std::to_string(info1) + " " + std::to_string(info2));

  // The buffer holds 17 bytes, but only the first 16 are shown as the identity.
  uint8_t guid[17] = {};
  uint32_t configSize = 0;
  if (int failed = c.Check("configuration identity", c.api.MxUSBGetConfigInfo(guid, &configSize))) return failed;
  report.Text("configuration_id", Hex(guid, 16, ""));
  report.Number("configuration_size", configSize);

  uint8_t mmc[17] = {};
  if (int failed = c.Check("memory card information", c.api.MxGetMMCInfo(mmc))) return failed;
  report.Text("memory_card", Hex(mmc, sizeof mmc));

  uint32_t clock = 0;
  if (int failed = c.Check("clock", c.api.MxGetDateTime(&clock))) return failed;
  report.Text("clock", UtcTime(clock));
  report.Number("clock_unix", clock);
  report.Print(c.json);
  return 0;
}

// The device's clock counts seconds since 1970 in 32 bits.
constexpr int64_t kLastClockSecond = 0xFFFFFFFF;

int SetTime(Context& c, std::optional<int64_t> time) {
  const int64_t value = time ? *time : static_cast<int64_t>(std::time(nullptr));
  // The range is checked in 64 bits before the cast, which would wrap silently: 4294967296 would
  // become 0, the start of 1970, and -1 would become 4294967295. A bad value is reported without
  // opening a device.
  if (value < 0 || value > kLastClockSecond) {
    return UsageError("set clock",
                      std::to_string(value) + " is outside the device's clock (0 to 4294967295, "
                                              "1970-01-01 to 2106-02-07 06:28:15 UTC)",
                      c.json);
  }
  const auto unixTime = static_cast<uint32_t>(value);
  if (!c.Connect(Family::Mx)) return 1;
  // The question names the open device, so this has to follow Connect. A nonzero result, 1 when
  // declined or 2 without a terminal, becomes the exit code and nothing is written.
  if (int refused = c.Confirm("set clock", "Set the clock of " + c.OpenDeviceName() + " to " + UtcTime(unixTime))) {
    return refused;
  }
  if (int failed = c.Check("set clock", c.api.MxSetDateTime(unixTime))) return failed;
  Report report;
  report.Text("clock_set", UtcTime(unixTime));
  report.Number("clock_unix", unixTime);
  report.Print(c.json);
  return 0;
}

int SettingsGet(Context& c) {
  if (!c.Connect(Family::Mx)) return 1;
  uint8_t settings[128] = {};
  if (int failed = c.Check("hardware settings", c.api.MxGetHWSettings(settings))) return failed;
  Report report;
  report.Text("hardware_settings", Hex(settings, sizeof settings, ""));
  report.Print(c.json);
  return 0;
}

int SettingsSet(Context& c, unsigned parameter1, unsigned parameter2, const std::string& hex) {
  bool ok = false;
  const std::vector<uint8_t> bytes = ParseHex(hex, &ok);
  // The length is sent as one byte, so 255 is the most it can express; 256 would be cast to 0.
  if (!ok || bytes.size() > 255) return UsageError("settings", "give up to 255 bytes as hex digits", c.json);
  if (!c.Connect(Family::Mx)) return 1;
  if (int refused = c.Confirm("settings", "Write " + std::to_string(bytes.size()) + " hardware-settings bytes to " +
                                              c.OpenDeviceName())) {
    return refused;
  }
  // The casts of the two parameters lose nothing because the option checks in AddDeviceCommands
  // admit only 0 to 255. A new caller must keep to that range.
  if (int failed = c.Check("write hardware settings",
                           c.api.MxSetHWSettings(static_cast<uint8_t>(parameter1), static_cast<uint8_t>(parameter2),
                                                 static_cast<uint8_t>(bytes.size()), bytes.data()))) {
    return failed;
  }
  Report report;
  report.Number("bytes_written", bytes.size());
  report.Print(c.json);
  return 0;
}

}  // namespace

// The callbacks and the stored action hold `context` and `action` by reference, so both must
// outlive the parsing and the run of the action.
void AddDeviceCommands(CLI::App& app, Context& context, Action& action) {
  app.add_subcommand("list", "Show every supported device attached, and the one the library opens")
      ->callback([&] { action = [&] { return List(context); }; });

  app.add_subcommand("info", "Firmware version, serial number, logger and configuration information, "
                             "memory card, clock")
      ->callback([&] { action = [&] { return Info(context); }; });

  // The parser writes the option after this function has returned, so the value lives in shared
  // storage that the callback keeps alive.
  auto time = std::make_shared<int64_t>(0);
  auto* setTime = app.add_subcommand("set-time", "Set the device clock (from the host clock by default)");
  setTime->add_option("--unix", *time, "UNIX time to set instead of the host clock (0 to 4294967295)");
  setTime->callback([&, time, setTime] {
    // The count tells "--unix 0" from no option at all, since the stored value is 0 in both cases.
    // Without the option SetTime reads the host clock when it runs.
    const std::optional<int64_t> given = setTime->count("--unix") > 0 ? std::optional<int64_t>(*time) : std::nullopt;
    action = [&, given] { return SetTime(context, given); };
  });

  auto* settings = app.add_subcommand("settings", "Read or write the 128 hardware-settings bytes");
  // Exactly one of get and set must follow; "settings" alone is a parse error.
  settings->require_subcommand(1);
  settings->add_subcommand("get", "Print the hardware settings as hex")
      ->callback([&] { action = [&] { return SettingsGet(context); }; });
  auto parameter1 = std::make_shared<unsigned>(0);
  auto parameter2 = std::make_shared<unsigned>(0);
  auto bytes = std::make_shared<std::string>();
  auto* set = settings->add_subcommand("set", "Write settings bytes");
  set->add_option("BYTES", *bytes, "settings bytes as hex digits")->required();
  set->add_option("--p1", *parameter1, "first parameter byte")->check(CLI::Range(0, 255));
  set->add_option("--p2", *parameter2, "second parameter byte")->check(CLI::Range(0, 255));
  set->callback([&, parameter1, parameter2, bytes] {
    // The action copies the shared pointers, so the parsed values stay alive until it runs.
    action = [&, parameter1, parameter2, bytes] { return SettingsSet(context, *parameter1, *parameter2, *bytes); };
  });
}

}  // namespace korvane::cli
