#include "device_commands.h"

#include <cstdio>
#include <ctime>
#include <memory>

namespace korvane::cli {

namespace {

const char* TypeName(uint8_t type) {
  switch (type) {
    case KORVANE_DEVICE_GATEWAY: return "gateway (Zent family)";
    case KORVANE_DEVICE_TYPE2: return "logger (Mx family)";
    case KORVANE_DEVICE_TYPE3: return "device type 3";
    case KORVANE_DEVICE_TYPE5: return "device type 5";
    default: return "none";
  }
}

int List(Context& c) {
  DeviceListEntry record;
  const StatusCode status = c.api.GetConnected(&record);
  if (status != KORVANE_SUCCESS) return c.NoDevice("no supported device found", status);
  Report report;
  report.Number("device_type", record.deviceType);
  report.Text("kind", TypeName(record.deviceType));
  report.Number("handle", record.id);
  report.Text("identity", Hex(record.identity, sizeof record.identity));
  report.Print(c.json);
  return 0;
}

int Info(Context& c) {
  if (!c.Connect()) return 1;
  Report report;
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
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

int SetTime(Context& c, int64_t time) {
  if (!c.Connect()) return 1;
  const auto unixTime = static_cast<uint32_t>(time >= 0 ? time : std::time(nullptr));
  if (int failed = c.Check("set clock", c.api.MxSetDateTime(unixTime))) return failed;
  Report report;
  report.Text("clock_set", UtcTime(unixTime));
  report.Number("clock_unix", unixTime);
  report.Print(c.json);
  return 0;
}

int SettingsGet(Context& c) {
  if (!c.Connect()) return 1;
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
  if (!ok || bytes.size() > 255) return Failure("settings", "give up to 255 bytes as hex digits", c.json);
  if (!c.Connect()) return 1;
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

void AddDeviceCommands(CLI::App& app, Context& context, Action& action) {
  app.add_subcommand("list", "Find the device and show what the library opened")
      ->callback([&] { action = [&] { return List(context); }; });

  app.add_subcommand("info", "Firmware version, serial number, logger and configuration information, "
                             "memory card, clock")
      ->callback([&] { action = [&] { return Info(context); }; });

  auto time = std::make_shared<int64_t>(-1);
  auto* setTime = app.add_subcommand("set-time", "Set the device clock (from the host clock by default)");
  setTime->add_option("--unix", *time, "UNIX time to set instead of the host clock");
  setTime->callback([&, time] { action = [&, time] { return SetTime(context, *time); }; });

  auto* settings = app.add_subcommand("settings", "Read or write the 128 hardware-settings bytes");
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
    action = [&, parameter1, parameter2, bytes] { return SettingsSet(context, *parameter1, *parameter2, *bytes); };
  });
}

}  // namespace korvane::cli
