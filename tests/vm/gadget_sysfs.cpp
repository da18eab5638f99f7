// SPDX-License-Identifier: MIT
// What the end-to-end tests read of the host's view of the device: the link
// speed of the boot, and the device's record in sysfs.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "gadget_process.h"

namespace korvane::vm {

namespace {

// Answers questions about the device by reading small text files. DevicePresent walks the USB
// entries of sysfs, matches the ids and then checks for the device node; WaitForDevice polls it.
// ReadLine gives an empty string for a file that cannot be opened, and the scan relies on that to
// pass over entries without the attributes it asks for.
std::string ReadLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::string LinkSpeed() {
  const char* speed = std::getenv("KORVANE_VM_SPEED");
  // An unset variable or a value other than "full" means high speed.
  return speed != nullptr && std::string(speed) == "full" ? "full" : "high";
}

bool HighSpeedLink() { return LinkSpeed() == "high"; }

bool DevicePresent(uint16_t productId) {
  // Four hex digits and the terminating zero; sysfs prints ids in lower case with leading zeros,
  // so 0x0A3 must become "00a3" to match as text.
  char wanted[5];
  std::snprintf(wanted, sizeof wanted, "%04x", productId);
  DIR* dir = opendir("/sys/bus/usb/devices");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    const std::string base = std::string("/sys/bus/usb/devices/") + entry->d_name;
    if (ReadLine(base + "/idVendor") != "16d0" || ReadLine(base + "/idProduct") != wanted) continue;
    if (ReadLine(base + "/bConfigurationValue").empty()) continue;  // not configured yet
    const int bus = std::atoi(ReadLine(base + "/busnum").c_str());
    const int address = std::atoi(ReadLine(base + "/devnum").c_str());
    char node[64];
    // Bus 1 and address 5 give /dev/bus/usb/001/005.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    struct stat info;
    if (stat(node, &info) == 0) found = true;
  }
  closedir(dir);
  return found;
}

bool WaitForDevice(uint16_t productId, bool present, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked before the deadline, so even a time-out of 0 looks once.
    if (DevicePresent(productId) == present) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::size_t> TracedOutLengths(const std::string& path, uint8_t endpoint) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "0x%02X", endpoint);
  std::ifstream file(path);
  std::vector<std::size_t> lengths;
  std::string direction, address;
  std::size_t length = 0;
  // Reading ends at the first entry that does not parse as two words and a number; a missing file
  // gives an empty list.
  while (file >> direction >> address >> length) {
    if (direction == "out" && address == wanted) lengths.push_back(length);
  }
  return lengths;
}

}  // namespace korvane::vm
