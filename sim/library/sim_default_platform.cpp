// SPDX-License-Identifier: MIT
// libkorvane-sim: the library over simulated devices on the real clock, with
// transfers taking the time their link needs. KORVANE_SIM names the devices
// ("logger", "gateway", "logger,gateway", "none", "logger:full"); one
// high-speed logger when it is not set. KORVANE_SIM_CLOCK=virtual runs on the
// virtual clock instead, where every wait ends at once (for tests).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "device_catalog.h"
#include "sim_platform.h"

#ifdef _WIN32
// After the seam's headers: windows.h names CreateEvent as a macro.
#include <windows.h>
#endif

namespace korvane {

namespace {

// The running program's own path, as the real backends report it, so that
// the configuration log lands in the "logs" folder beside the program.
// "" when it cannot be had (the log name is then relative).
std::string HostExecutablePath() {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : "";
#elif defined(__APPLE__)
  char path[4096];
  uint32_t size = sizeof path;
  return _NSGetExecutablePath(path, &size) == 0 ? path : "";
#else
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
#endif
}

}  // namespace

Platform& DefaultPlatform() {
  static sim::SimPlatform* bus = [] {
    const char* clock = std::getenv("KORVANE_SIM_CLOCK");
    const bool virtualClock = clock != nullptr && std::string(clock) == "virtual";
    auto* platform = new sim::SimPlatform(virtualClock ? sim::ClockMode::Virtual : sim::ClockMode::Real);
    platform->SetLinkTiming(!virtualClock);
    // On the real clock the simulated devices keep the host's time.
    if (!virtualClock) platform->SetWallClockBase(static_cast<int64_t>(std::time(nullptr)));
    platform->SetRecording(false);
    platform->SetExecutablePath(HostExecutablePath());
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
