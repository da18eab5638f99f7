// SPDX-License-Identifier: MIT
#include "library_api.h"

#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef KORVANE_RELATIVE_LIBDIR
// Finds a korvane shared library, loads it and fills a table of function pointers from it. The
// platform's calls sit behind the same four helper names on both sides of the #ifdef, so
// LoadLibraryApi needs no platform branches. It lists candidate paths, opens the first that loads,
// then looks up each function by name; a single missing one makes the load fail.
#define KORVANE_RELATIVE_LIBDIR "../lib/"
#endif

namespace korvane::cli {

namespace {

#ifdef _WIN32
constexpr const char* kUsbLibrary = "korvane.dll";
constexpr const char* kSimLibrary = "korvane-sim.dll";

std::string ExecutableDirectory() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path);
  return text.substr(0, text.find_last_of("\\/") + 1);
}
void* Open(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* Symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void SetSimulatedDevices(const std::string& devices) { _putenv_s("KORVANE_SIM", devices.c_str()); }
#else
// The run-time names (ABI version 0): a system's runtime package holds only
// these; the unversioned names belong to the development package.
#ifdef __APPLE__
constexpr const char* kUsbLibrary = "libkorvane.0.dylib";
constexpr const char* kSimLibrary = "libkorvane-sim.0.dylib";
#else
// By SONAME: the runtime packages hold only these names (the bare .so
// links come with the development files).
constexpr const char* kUsbLibrary = "libkorvane.so.0";
constexpr const char* kSimLibrary = "libkorvane-sim.so.0";
#endif

// Returns the folder with its trailing slash, so a name can be appended: "/usr/bin/korvane" gives
// "/usr/bin/". readlink adds no terminating zero, so the text is built from the returned length.
std::string ExecutableDirectory() {
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.find_last_of('/') + 1);
}
void* Open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Symbol(void* library, const char* name) { return dlsym(library, name); }
void SetSimulatedDevices(const std::string& devices) { setenv("KORVANE_SIM", devices.c_str(), 1); }
#endif

}  // namespace

bool LoadLibraryApi(const std::string& simulatedDevices, bool simulated, LibraryApi* api,
                    std::string* error) {
  // `simulated` alone picks the library; an empty device list leaves KORVANE_SIM as the
  // environment has it.
  if (simulated && !simulatedDevices.empty()) SetSimulatedDevices(simulatedDevices);
  const std::string name = simulated ? kSimLibrary : kUsbLibrary;
  std::vector<std::string> candidates;
  // A path given here is the only candidate: when it does not load, there is no fallback.
  if (const char* chosen = std::getenv("KORVANE_LIBRARY"); chosen != nullptr && *chosen != 0) {
    candidates.emplace_back(chosen);
  } else {
    const std::string here = ExecutableDirectory();
    candidates = {here + name, here + KORVANE_RELATIVE_LIBDIR + name, name};
  }
  void* library = nullptr;
  for (const std::string& candidate : candidates) {
    if ((library = Open(candidate)) != nullptr) break;
  }
  if (library == nullptr) {
    *error = "cannot load " + name + " (set KORVANE_LIBRARY to its path)";
    return false;
  }
  std::string missing;
// Expanded once per function listed in api_functions.h, with the type taken from its declaration.
// Missing names are collected rather than stopping at the first, so the message lists them all.
#define KORVANE_FUNCTION(function)                                                        \
  api->function = reinterpret_cast<decltype(&::function)>(Symbol(library, #function)); \
  if (api->function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + #function;
#include "api_functions.h"
#undef KORVANE_FUNCTION
  if (!missing.empty()) {
    *error = name + " lacks: " + missing;
    return false;
  }
  // The handle is not kept and the library stays loaded, so the pointers in `api` hold for the
  // rest of the run.
  return true;
}

}  // namespace korvane::cli
