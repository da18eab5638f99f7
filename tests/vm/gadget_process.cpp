#include "gadget_process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace korvane::vm {

namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string GadgetPath() {
  const char* path = std::getenv("KORVANE_GADGET");
  return path != nullptr ? path : "korvane-gadget";
}

bool WaitForExit(pid_t pid, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || ended < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

std::string LinkSpeed() {
  const char* speed = std::getenv("KORVANE_VM_SPEED");
  return speed != nullptr && std::string(speed) == "full" ? "full" : "high";
}

bool HighSpeedLink() { return LinkSpeed() == "high"; }

bool DevicePresent(uint16_t productId) {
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
    if (DevicePresent(productId) == present) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

GadgetProcess::~GadgetProcess() { Stop(); }

bool GadgetProcess::Start(const std::string& model, uint16_t productId, const std::vector<std::string>& extra) {
  Stop();
  productId_ = productId;
  std::vector<std::string> args = {GadgetPath(), "--speed", LinkSpeed()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(model);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::perror("exec korvane-gadget");
    _exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (DevicePresent(productId)) {
      // Let udevd pass the new device on to libusb's hot-plug monitor.
      if (std::system("udevadm settle -t 5 2>/dev/null") != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool GadgetProcess::Stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  bool ended = WaitForExit(pid_, 5000);
  if (!ended) {
    kill(pid_, SIGKILL);
    ended = WaitForExit(pid_, 2000);
  }
  pid_ = -1;
  const bool gone = WaitForDevice(productId_, false, 5000);
  if (std::system("udevadm settle -t 5 2>/dev/null") != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return ended && gone;
}

std::vector<std::size_t> TracedOutLengths(const std::string& path, uint8_t endpoint) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "0x%02X", endpoint);
  std::ifstream file(path);
  std::vector<std::size_t> lengths;
  std::string direction, address;
  std::size_t length = 0;
  while (file >> direction >> address >> length) {
    if (direction == "out" && address == wanted) lengths.push_back(length);
  }
  return lengths;
}

}  // namespace korvane::vm
