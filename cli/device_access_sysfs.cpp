// SPDX-License-Identifier: MIT
// Linux: the USB devices as sysfs lists them, and an open of their usbfs
// node as the library's libusb backend makes it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device_access.h"

namespace korvane::cli {

namespace {

// Lists USB devices from sysfs attributes, tests whether a device node opens for reading and
// writing, and advises on the udev rule when it does not. AttachedDevicesUnder builds each record
// from one sysfs entry, and its node is what ProbeOpen later opens. For the advice, InstalledRule
// looks for the rule file and UdevReads tells whether udev searches the folder it was found in.
// The device list and the udev folders are both taken under SystemRoot.
constexpr const char* kRuleName = "70-korvane.rules";
// The folders udev reads rules from (udev(7)): the administrator's, the
// runtime one, the system's, and /usr/local's for a local installation.
constexpr const char* kUdevRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                            "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"};

// Unset or empty gives "" rather than "/", because the paths appended to it already begin with a
// slash.
std::string SystemRoot() {
  const char* root = std::getenv("KORVANE_SYSTEM_ROOT");
  return root != nullptr && *root != 0 ? root : "";
}

// The first line of a sysfs attribute, empty when it cannot be read.
std::string Attribute(const std::filesystem::path& device, const char* name) {
  std::ifstream file(device / name);
  std::string line;
  std::getline(file, line);
  return line;
}

bool ParseNumber(const std::string& text, int base, unsigned long limit, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoul reports overflow only through errno, which it does not clear on success, so an old
  // error would otherwise reject a good number. The end check refuses trailing text such as "12x".
  errno = 0;
  *value = std::strtoul(text.c_str(), &end, base);
  return errno == 0 && *end == 0 && *value <= limit;
}

// Where the udev rule is, when one is installed: beside this program's
// installation, then the folders udev reads.
std::string InstalledRule() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::vector<std::filesystem::path> candidates;
  // Two steps up from the program: /opt/korvane/bin/korvane gives /opt/korvane/lib/udev/rules.d.
  if (!error) candidates.push_back(self.parent_path().parent_path() / "lib/udev/rules.d" / kRuleName);
  const std::string root = SystemRoot();
  for (const char* folder : kUdevRuleFolders) candidates.push_back(root + folder + "/" + kRuleName);
  for (const auto& candidate : candidates) {
    // The canonical path has symbolic links and ".." resolved, which matters because UdevReads
    // compares folders as plain text.
    if (std::filesystem::exists(candidate, error)) return std::filesystem::weakly_canonical(candidate, error).string();
  }
  return "";
}

bool UdevReads(const std::string& rule) {
  const std::string folder = std::filesystem::path(rule).parent_path().string();
  for (const char* read : kUdevRuleFolders) {
    if (folder == SystemRoot() + read) return true;
  }
  return false;
}

}  // namespace

std::vector<AttachedDevice> AttachedDevicesUnder(const std::string& root) {
  std::vector<AttachedDevice> devices;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/sys/bus/usb/devices", error)) {
    unsigned long vendor = 0, product = 0, bus = 0, address = 0;
    // sysfs writes the two ids in hex without a prefix and the bus and device numbers in decimal.
    // The limit of 999 keeps each number to three digits, so the node path takes at most 20
    // characters of its 32-byte buffer.
    if (!ParseNumber(Attribute(entry.path(), "idVendor"), 16, 0xFFFF, &vendor) ||
        !ParseNumber(Attribute(entry.path(), "idProduct"), 16, 0xFFFF, &product) ||
        !ParseNumber(Attribute(entry.path(), "busnum"), 10, 999, &bus) ||
        !ParseNumber(Attribute(entry.path(), "devnum"), 10, 999, &address)) {
      continue;  // an interface, or not a device
    }
    // The entry's name is "<bus>-<port>[.<port>...]" for a device behind a
    // root hub; the root hubs themselves are "usb<bus>".
    const std::string name = entry.path().filename().string();
    // "1-2.3" on bus 1 becomes the location "bus 1, port 2.3" and keeps "1-2.3" as its bus port.
    // "usb1" has no dash, so it becomes "root hub" with an empty bus port.
    const std::size_t dash = name.find('-');
    const std::string port = dash == std::string::npos ? "root hub" : "port " + name.substr(dash + 1);
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03lu/%03lu", bus, address);
    const std::string speed = Attribute(entry.path(), "speed");
    devices.push_back({static_cast<uint16_t>(vendor), static_cast<uint16_t>(product),
                       "bus " + std::to_string(bus) + ", " + port, root + node,
                       dash == std::string::npos ? "" : name, Attribute(entry.path(), "serial"),
                       speed.empty() ? "" : speed + " Mbit/s"});
  }
  // Directory order is unspecified. The zero-padded numbers make text order equal to bus, then
  // address: 002 sorts before 010.
  std::sort(devices.begin(), devices.end(),
            [](const AttachedDevice& a, const AttachedDevice& b) { return a.node < b.node; });
  return devices;
}

std::vector<AttachedDevice> AttachedDevices() { return AttachedDevicesUnder(SystemRoot()); }

const AttachedDevice* AttachedByInterfacePath(const std::vector<AttachedDevice>& attached,
                                              const std::string& interfacePath) {
  if (interfacePath.rfind("usb:", 0) != 0) return nullptr;
  for (const AttachedDevice& device : attached) {
    // A root hub has an empty bus port and must not match a bare "usb:". The returned pointer
    // refers into `attached`, so it lasts only while that vector is left unchanged.
    if (!device.busPort.empty() && "usb:" + device.busPort == interfacePath) return &device;
  }
  return nullptr;
}

std::optional<Refusal> ProbeOpen(const std::string& node) {
  const int descriptor = open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor >= 0) {
    close(descriptor);
    return std::nullopt;
  }
  // Other failures, such as ENOENT for a device unplugged since it was listed, are not refusals.
  // Opening a usbfs node claims no interface, so a device in use elsewhere can still open here.
  if (errno == EACCES || errno == EPERM) return Refusal::AccessDenied;
  return std::nullopt;
}

std::vector<std::string> RefusalAdvice(const std::vector<RefusedDevice>&) {
  std::vector<std::string> lines;
  const std::string rule = InstalledRule();
  lines.push_back(std::string("The udev rule ") + kRuleName +
                  " gives the plugdev group (and the user at the seat) access to these devices.");
  if (rule.empty()) {
    lines.push_back(std::string("It is not installed: copy packaging/udev/") + kRuleName +
                    " from the korvane sources (or install the korvane package) to /etc/udev/rules.d/.");
  } else if (!UdevReads(rule)) {
    lines.push_back("It is installed at " + rule + ", where udev does not look: copy it to /etc/udev/rules.d/.");
  } else {
    lines.push_back("It is installed at " + rule + ".");
  }
  lines.push_back("Reload the rules and apply them to the attached devices (as root):");
  lines.push_back("  udevadm control --reload && udevadm trigger");
  lines.push_back("and add your user to plugdev if needed (usermod -aG plugdev $USER, then log in again).");
  return lines;
}

}  // namespace korvane::cli
