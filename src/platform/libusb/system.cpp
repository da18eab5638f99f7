// SPDX-License-Identifier: MIT
#include "platform/libusb/system.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <climits>
#endif

#include "platform/libusb/mapping.h"

namespace korvane::libusb_backend {

// Reads the clocks, the local time and the executable's path from the system, and writes debug
// text to stderr. The two text queries report failure as an empty string. SystemNow splits one
// clock reading into seconds and milliseconds, so the two parts always belong together.
WallClock SystemNow() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  // Rounds down before 1970 too, so the milliseconds stay within 0 to 999: -1 ms gives second -1
  // and 999 ms.
  const int64_t seconds = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
  return WallClock{seconds, static_cast<uint32_t>(milliseconds - seconds * 1000)};
}

uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string LocalCTimeText(int64_t secondsSinceEpoch) {
  const auto time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm calendar{};
  if (localtime_r(&time, &calendar) == nullptr) return {};
  return libusb_mapping::CTimeLayout(calendar);
}

std::string RunningExecutablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  // With no room given, this call only stores the needed size, NUL included.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path.c_str();
  return resolved;
#else
  std::vector<char> path(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    // readlink cuts a long path without an error and adds no NUL, so a completely filled buffer
    // may hold only part of it and is doubled for another try.
    if (static_cast<std::size_t>(length) < path.size()) return std::string(path.data(), static_cast<std::size_t>(length));
    if (path.size() >= 65536) return {};
    path.resize(path.size() * 2);
  }
#endif
}

namespace {
// Only the variable's presence counts, so an empty value also turns output on.
bool DebugEnabled() { return std::getenv("KORVANE_DEBUG") != nullptr; }
}  // namespace

void DebugText(const char* text) {
  if (text != nullptr && DebugEnabled()) std::fputs(text, stderr);
}

void DebugTextWide(const char16_t* text) {
  if (text != nullptr && DebugEnabled()) std::fputs(libusb_mapping::Utf8FromUtf16(text).c_str(), stderr);
}

}  // namespace korvane::libusb_backend
